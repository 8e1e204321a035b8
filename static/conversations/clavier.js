// Keyboard: Escape closes what is open, arrows walk the list.
export function brancherClavier(liste, fermerSelecteur) {
  document.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape") {
      if (fermerSelecteur()) return ev.preventDefault();
      const ouvert = document.activeElement?.closest?.("details[open]");
      if (ouvert) ouvert.open = false;
      return;
    }
    if (ev.key !== "ArrowDown" && ev.key !== "ArrowUp") return;
    const cible = ev.target;
    if (cible.closest && cible.closest("textarea, input, select")) return;
    const liens = [...liste.querySelectorAll("a")];
    // From the list itself, or from nowhere in particular while the list shows.
    if (!liens.length || liste.offsetParent === null) return;
    const ici = liens.indexOf(document.activeElement);
    if (ici < 0 && cible !== document.body) return;
    ev.preventDefault();
    const depart = ici >= 0 ? ici : liens.findIndex((a) => a.closest("li.ouverte"));
    const suivant = ev.key === "ArrowDown" ? depart + 1 : depart < 0 ? liens.length - 1 : depart - 1;
    liens[Math.max(0, Math.min(liens.length - 1, suivant))].focus();
  });
}
