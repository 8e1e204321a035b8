// Takeover, give-back, assignment and shop: posted in place, the header
// redrawn from the answer.
import { posterFormulaire } from "../commun/requete.js";

export function brancherCommandes({ majEntete, relire }) {
  const erreur = document.getElementById("erreur-commandes");
  for (const id of ["choix-utilisateur", "choix-boutique"])
    document.getElementById(id)?.addEventListener("change", (ev) => { ev.target.dataset.modifie = "1"; });
  document.querySelectorAll(".commandes form").forEach((f) =>
    f.addEventListener("submit", async (ev) => {
      ev.preventDefault();
      const boutons = f.querySelectorAll("button[type=submit]");
      boutons.forEach((b) => { b.disabled = true; });
      erreur.hidden = true;
      try {
        const r = await posterFormulaire(f);
        f.querySelectorAll("select").forEach((m) => delete m.dataset.modifie);
        majEntete(r.conv);
        relire();
      } catch (e) {
        erreur.textContent = e.message;
        erreur.hidden = false;
      } finally {
        boutons.forEach((b) => { b.disabled = false; });
      }
    }),
  );
}
