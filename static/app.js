// Shared helpers of the console pages.
(function () {
  "use strict";
  const jeton = () => document.querySelector('meta[name="jeton"]')?.content || "";

  // Scripts send POSTs with the form token in a header.
  window.velk = {
    jeton,
    async postJson(url, corps) {
      const r = await fetch(url, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Jeton": jeton() },
        body: JSON.stringify(corps),
        credentials: "same-origin",
      });
      return r;
    },
    async getJson(url) {
      const r = await fetch(url, { credentials: "same-origin", headers: { Accept: "application/json" } });
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.json();
    },
  };

  // The navigation's count of conversations waiting for the team; the console
  // page keeps it fresh itself.
  const attente = document.getElementById("nav-attente");
  if (attente && !document.getElementById("console")) {
    const majAttente = () =>
      window.velk.getJson("/api/etat").then((etat) => {
        attente.textContent = etat.en_attente;
        attente.hidden = !(etat.en_attente > 0);
      }, () => {});
    majAttente();
    setInterval(() => { if (!document.hidden) majAttente(); }, 30000);
  }

  // Highlights the current section in the navigation.
  const section = document.body.dataset.section;
  if (section) document.querySelector(`[data-nav="${section}"]`)?.classList.add("actif");
})();
