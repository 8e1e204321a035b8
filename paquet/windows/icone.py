#!/usr/bin/env python3
# Draws static/icone.svg's shape (a teal rounded square, a white V) into the
# Windows icon velk-whatsapp.ico, at the sizes Windows asks for, each as a
# PNG inside the .ico. Run again only when the shape changes:
#   python3 paquet/windows/icone.py paquet/windows/velk-whatsapp.ico
import struct
import sys
import zlib

FOND = (0x0F, 0x76, 0x6E)
V = [(9, 9), (16, 24), (23, 9)]  # the stroke, in the 32-unit square
RAYON, EPAISSEUR = 8, 3.2


def dans_carre(x, y):
    # Inside the square with corners rounded by RAYON.
    cx = min(max(x, RAYON), 32 - RAYON)
    cy = min(max(y, RAYON), 32 - RAYON)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RAYON ** 2


def sur_trait(x, y):
    # Within half the stroke's width of one of its segments (round caps and joins).
    for (ax, ay), (bx, by) in zip(V, V[1:]):
        dx, dy = bx - ax, by - ay
        t = max(0, min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        if (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= (EPAISSEUR / 2) ** 2:
            return True
    return False


def image(taille, echantillons=4):
    lignes = []
    for py in range(taille):
        ligne = bytearray([0])  # PNG filter: none
        for px in range(taille):
            fond = blanc = 0
            for i in range(echantillons):
                for j in range(echantillons):
                    x = (px + (i + 0.5) / echantillons) * 32 / taille
                    y = (py + (j + 0.5) / echantillons) * 32 / taille
                    if dans_carre(x, y):
                        fond += 1
                        blanc += sur_trait(x, y)
            n = echantillons * echantillons
            a = fond / n
            k = blanc / fond if fond else 0
            couleur = [round(c * (1 - k) + 255 * k) for c in FOND]
            ligne += bytes(couleur + [round(255 * a)])
        lignes.append(bytes(ligne))
    return png(taille, b"".join(lignes))


def png(taille, brut):
    def bloc(type_, donnees):
        return (struct.pack(">I", len(donnees)) + type_ + donnees +
                struct.pack(">I", zlib.crc32(type_ + donnees) & 0xFFFFFFFF))
    entete = struct.pack(">IIBBBBB", taille, taille, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + bloc(b"IHDR", entete) + bloc(b"IDAT", zlib.compress(brut, 9)) +
            bloc(b"IEND", b""))


def ico(tailles):
    images = [image(t) for t in tailles]
    sortie = struct.pack("<HHH", 0, 1, len(images))
    decalage = 6 + 16 * len(images)
    for t, donnees in zip(tailles, images):
        sortie += struct.pack("<BBBBHHII", t % 256, t % 256, 0, 0, 1, 32, len(donnees), decalage)
        decalage += len(donnees)
    return sortie + b"".join(images)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(ico([16, 24, 32, 48, 64, 256]))
