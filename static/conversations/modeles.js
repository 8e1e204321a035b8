// Approved templates: their body shown with the values typed in place of
// {{1}}, {{2}}..., so that what the customer will read is seen before sending.
export function brancherModeles() {
  document.querySelectorAll("form.modele-envoi").forEach((form) => {
    const texte = form.querySelector(".modele-texte");
    const champs = [...form.querySelectorAll("input[data-numero]")];
    const dessiner = () => {
      const valeurs = Object.fromEntries(champs.map((c) => [c.dataset.numero, c.value.trim()]));
      texte.textContent = texte.dataset.texte.replace(/\{\{(\d+)\}\}/g, (tout, n) => valeurs[n] || tout);
    };
    champs.forEach((c) => c.addEventListener("input", dessiner));
    dessiner();
  });
}
