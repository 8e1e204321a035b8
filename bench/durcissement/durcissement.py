#!/usr/bin/env python3
"""Slow and hostile clients against the real program, on loopback only.

Usage: bench/durcissement/durcissement.py BINAIRE [--sans-lents] [--sans-memoire] [--sans-flood]
                                         [--sans-tenue]

Starts BINAIRE on a free port with an empty data folder, installs a shop
through the console's own form, then measures:
  - lents: with 1,000 connections that send their headers a byte at a time
    (from 127.0.0.2, then from 50 addresses), how long the console
    (127.0.0.1) and the webhook (127.0.0.3) take to answer, beside the same
    requests with no slow client;
  - mémoire: the program's resident memory before, and 3 s after, 60
    unsigned posts of 16 MiB to /webhook/meta, then 60 of 16 MiB to a page
    form (/connexion), 10 at a time;
  - flood: the owner's login time from 127.0.0.1, seven times, alone and
    while 1,000 logins of new identifiers come from 50 other addresses;
  - tenue: with another connection holding the database's write lock, a
    team reply's time (twice), then a start's on that database.
Python's standard library only.
"""
import http.client
import os
import re
import shutil
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

MDP = "motdepasse-patron"


def port_libre():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


class Programme:
    def __init__(self, binaire):
        self.dossier = tempfile.mkdtemp(prefix="velk-durcissement-")
        self.port = port_libre()
        env = dict(os.environ, VELK_WA_DATA=self.dossier)
        self.journal = open(os.path.join(self.dossier, "programme.log"), "w")
        self.proc = subprocess.Popen(
            [binaire, "--sans-navigateur", "--port", str(self.port)],
            env=env, stdout=self.journal, stderr=subprocess.STDOUT)
        for _ in range(100):
            try:
                self.requete("GET", "/connexion")
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("le programme ne répond pas")

    def rss_mo(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for ligne in f:
                if ligne.startswith("VmRSS:"):
                    return int(ligne.split()[1]) / 1024
        return 0.0

    def requete(self, methode, chemin, corps=None, entetes=None, source="127.0.0.1", delai=10):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=delai,
                                       source_address=(source, 0))
        try:
            c.request(methode, chemin, body=corps, headers=entetes or {})
            r = c.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            c.close()

    def arreter(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.journal.close()
        shutil.rmtree(self.dossier, ignore_errors=True)


def cookie_et_jeton(statut_entetes_corps):
    _, entetes, corps = statut_entetes_corps
    cookie = entetes.get("Set-Cookie", "").split(";")[0]
    m = re.search(rb'name="jeton" value="([^"]+)"', corps)
    return cookie, (m.group(1).decode() if m else "")


def formulaire(champs):
    return urllib.parse.urlencode(champs), {"Content-Type": "application/x-www-form-urlencoded"}


def installer(p):
    """The administrator's session cookie."""
    cookie, jeton = cookie_et_jeton(p.requete("GET", "/installation"))
    corps, entetes = formulaire({"jeton": jeton, "entreprise": "Banc", "identifiant": "patron",
                                 "mot_de_passe": MDP, "confirmation": MDP})
    entetes["Cookie"] = cookie
    statut, entetes, _ = p.requete("POST", "/installation", corps, entetes)
    assert statut == 302, statut
    return entetes.get("Set-Cookie", "").split(";")[0]


def connexion(p, identifiant, mdp, source="127.0.0.1", delai=30):
    """The login's status and its time in ms (the form's own GET not counted)."""
    cookie, jeton = cookie_et_jeton(p.requete("GET", "/connexion", source=source, delai=delai))
    corps, entetes = formulaire({"jeton": jeton, "identifiant": identifiant, "mot_de_passe": mdp})
    entetes["Cookie"] = cookie
    debut = time.perf_counter()
    try:
        statut, _, _ = p.requete("POST", "/connexion", corps, entetes, source=source, delai=delai)
    except OSError:
        statut = 0
    return statut, (time.perf_counter() - debut) * 1000


def chrono(f):
    debut = time.perf_counter()
    try:
        statut = f()
    except OSError as e:
        statut = type(e).__name__
    return statut, (time.perf_counter() - debut) * 1000


def servis(p):
    console = chrono(lambda: p.requete("GET", "/connexion", delai=5)[0])
    webhook = chrono(lambda: p.requete("POST", "/webhook/meta", b"{}",
                                       {"Content-Type": "application/json"},
                                       source="127.0.0.3", delai=5)[0])
    return console, webhook


def lents(p):
    print("== 1,000 clients lents (en-têtes un octet à la fois)")
    c, w = servis(p)
    print(f"sans client lent : console {c[0]} en {c[1]:.1f} ms, webhook {w[0]} en {w[1]:.1f} ms")
    for adresses in (1, 50):
        prises = []
        for i in range(1000):
            s = socket.socket()
            s.bind((f"127.0.0.{10 + i % adresses}", 0))
            s.connect(("127.0.0.1", p.port))
            s.send(b"G")
            prises.append(s)
        time.sleep(0.5)
        for s in prises:  # a byte more each: still slow, still open
            try:
                s.send(b"E")
            except OSError:
                pass
        c, w = servis(p)
        print(f"1,000 lents de {adresses} adresse(s) : console {c[0]} en {c[1]:.1f} ms, "
              f"webhook {w[0]} en {w[1]:.1f} ms")
        debut = time.perf_counter()
        fermees = 0
        for s in prises:
            s.settimeout(max(0.01, 15 - (time.perf_counter() - debut)))
            try:
                while s.recv(4096):
                    pass
                fermees += 1
            except OSError:
                pass
            s.close()
        print(f"  coupées par le programme : {fermees} / 1000 en "
              f"{time.perf_counter() - debut:.1f} s")
        time.sleep(1)


def poster_gros(p, chemin, n, paralleles=10):
    corps = b"a" * (16 << 20)
    statuts = []
    verrou = threading.Lock()

    def un():
        try:
            s = p.requete("POST", chemin, corps, {"Content-Type": "application/json"},
                          source="127.0.0.4", delai=60)[0]
        except OSError as e:
            s = type(e).__name__
        with verrou:
            statuts.append(s)

    for debut in range(0, n, paralleles):
        fils = [threading.Thread(target=un) for _ in range(min(paralleles, n - debut))]
        for f in fils:
            f.start()
        for f in fils:
            f.join()
    return statuts


def memoire(p):
    print("== mémoire : 60 envois de 16 MiB sans signature, 10 à la fois")
    time.sleep(1)
    avant = p.rss_mo()
    for chemin in ("/webhook/meta", "/connexion"):
        statuts = poster_gros(p, chemin, 60)
        pic = p.rss_mo()
        time.sleep(3)
        apres = p.rss_mo()
        print(f"{chemin} : statuts {sorted(set(map(str, statuts)))}, RSS avant {avant:.1f} Mo, "
              f"juste après {pic:.1f} Mo, 3 s après {apres:.1f} Mo")


def flood(p):
    print("== connexion du patron (127.0.0.1), 7 fois")
    seul = [connexion(p, "patron", MDP) for _ in range(7)]
    print("seul : " + ", ".join(f"{s} en {t:.0f} ms" for s, t in seul) +
          f" ; médiane {statistics.median(t for _, t in seul):.0f} ms")
    fin = threading.Event()
    compte = {"503": 0, "autres": 0}
    verrou = threading.Lock()

    def inonder(k):
        i = 0
        while not fin.is_set() and i < 20:
            s, _ = connexion(p, f"inconnu-{k}-{i}", "mauvais", source=f"127.0.0.{100 + k % 50}")
            with verrou:
                compte["503" if s == 503 else "autres"] += 1
            i += 1

    fils = [threading.Thread(target=inonder, args=(k,)) for k in range(50)]
    for f in fils:
        f.start()
    time.sleep(1)
    pendant = []
    for _ in range(7):
        pendant.append(connexion(p, "patron", MDP))
        time.sleep(0.3)
    for f in fils:
        f.join()
    print("sous 1,000 identifiants nouveaux de 50 adresses : " +
          ", ".join(f"{s} en {t:.0f} ms" for s, t in pendant) +
          f" ; médiane {statistics.median(t for _, t in pendant):.0f} ms, "
          f"pire {max(t for _, t in pendant):.0f} ms ; "
          f"inondation : {compte['503']} refus 503, {compte['autres']} autres réponses")


def tenue(p, cookie):
    """A team reply (two writes: the takeover, the message) while another
    program holds the database's write lock, then a start on it."""
    tel = "33600000001"
    _, _, corps = p.requete("GET", "/conversations", entetes={"Cookie": cookie})
    jeton = re.search(rb'name="jeton" value="([^"]+)"', corps).group(1).decode()
    statut, _, _ = p.requete("POST", "/api/simulateur/message",
                             f'{{"telephone": "{tel}", "texte": "Bonjour"}}'.encode(),
                             {"Cookie": cookie, "X-Jeton": jeton,
                              "Content-Type": "application/json"})
    assert statut == 200, statut
    print("== base tenue par un autre programme (BEGIN IMMEDIATE)")
    base = sqlite3.connect(os.path.join(p.dossier, "whatsapp.db"), isolation_level=None)
    base.execute("BEGIN IMMEDIATE")
    corps, entetes = formulaire({"jeton": jeton, "texte": "Bonjour"})
    entetes["Cookie"] = cookie
    for _ in range(2):
        statut, duree = chrono(lambda: p.requete("POST", f"/c/{tel}/repondre", corps, entetes,
                                                 delai=60)[0])
        print(f"réponse de l'équipe : {statut} en {duree / 1000:.2f} s")
    base.execute("ROLLBACK")
    return base


def demarrage_tenu(binaire):
    p = Programme(binaire)
    installer(p)
    p.proc.terminate()
    p.proc.wait(10)
    base = sqlite3.connect(os.path.join(p.dossier, "whatsapp.db"), isolation_level=None)
    base.execute("BEGIN IMMEDIATE")
    env = dict(os.environ, VELK_WA_DATA=p.dossier)
    debut = time.perf_counter()
    fin = subprocess.run([binaire, "--sans-navigateur", "--port", str(port_libre())], env=env,
                         capture_output=True, text=True, timeout=120)
    duree = time.perf_counter() - debut
    derniere = (fin.stdout + fin.stderr).strip().splitlines()[:2]
    print(f"démarrage : code {fin.returncode} en {duree:.2f} s : {' / '.join(derniere)}")
    base.execute("ROLLBACK")
    base.close()
    p.journal.close()
    shutil.rmtree(p.dossier, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    p = Programme(sys.argv[1])
    try:
        cookie = installer(p)
        print(f"== {sys.argv[1]} sur le port {p.port}, RSS {p.rss_mo():.1f} Mo")
        if "--sans-tenue" not in sys.argv:
            tenue(p, cookie).close()
        if "--sans-lents" not in sys.argv:
            lents(p)
        if "--sans-memoire" not in sys.argv:
            memoire(p)
        if "--sans-flood" not in sys.argv:
            flood(p)
    finally:
        p.arreter()
    if "--sans-tenue" not in sys.argv:
        demarrage_tenu(sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
