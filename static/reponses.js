// Quick replies page: a deletion is confirmed first.
document.querySelectorAll("form[data-confirmer]").forEach((f) =>
  f.addEventListener("submit", (ev) => {
    if (!window.confirm(f.dataset.confirmer)) ev.preventDefault();
  }),
);
