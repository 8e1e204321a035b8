// Quick replies page: a deletion is confirmed first.
(function () {
  "use strict";
  document.querySelectorAll("form[data-confirmer]").forEach((f) =>
    f.addEventListener("submit", (ev) => {
      if (!window.confirm(f.dataset.confirmer)) ev.preventDefault();
    }),
  );
})();
