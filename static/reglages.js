// Settings page: copy buttons, confirmations, the week editor and the
// knowledge counter.
(function () {
  "use strict";

  // Copy to the clipboard; the fallback covers pages served over plain HTTP
  // from another machine, where the clipboard API is unavailable.
  document.querySelectorAll("[data-copier]").forEach((bouton) => {
    bouton.addEventListener("click", async () => {
      const champ = document.getElementById(bouton.dataset.copier);
      if (!champ) return;
      try {
        await navigator.clipboard.writeText(champ.value);
      } catch (e) {
        champ.select();
        document.execCommand("copy");
      }
      const texte = bouton.textContent;
      bouton.textContent = "Copié";
      setTimeout(() => (bouton.textContent = texte), 1500);
    });
  });

  // A form, or only one of its buttons, may ask for confirmation.
  document.querySelectorAll("form").forEach((form) => {
    form.addEventListener("submit", (ev) => {
      const message = ev.submitter?.dataset.confirmer || form.dataset.confirmer;
      if (message && !window.confirm(message)) ev.preventDefault();
    });
  });

  // A day ticked open shows its times, prefilled when they are empty.
  document.querySelectorAll(".semaine .jour").forEach((jour) => {
    const coche = jour.querySelector('input[type="checkbox"]');
    const [debut, fin] = jour.querySelectorAll('input[type="time"]');
    coche.addEventListener("change", () => {
      jour.classList.toggle("ferme", !coche.checked);
      if (coche.checked && !debut.value && !fin.value) {
        debut.value = "09:00";
        fin.value = "18:00";
      }
    });
  });

  const zone = document.getElementById("connaissances");
  const compte = document.getElementById("connaissances-compte");
  if (zone && compte) {
    const max = Number(zone.dataset.max);
    const majCompte = () => {
      const n = Array.from(zone.value.replace(/\r\n/g, "\n")).length;
      compte.textContent = `${n.toLocaleString("fr-FR")} / ${max.toLocaleString("fr-FR")} caractères` +
        (n > max ? " : le texte sera coupé à l'enregistrement." : "");
    };
    zone.addEventListener("input", majCompte);
    majCompte();
  }
})();
