// Every page: the navigation, and for a logged-in user the console live
// (events, counters, alerts, the connection and the session watched).
import { demarrerAlertes } from "./direct/alertes.js";
import { demarrerFlux } from "./direct/flux.js";
import { surveillerSession } from "./direct/session.js";

// Highlights the current section in the navigation.
const section = document.body.dataset.section;
if (section) document.querySelector(`[data-nav="${section}"]`)?.classList.add("actif");

// Escape closes the phone's menu.
document.addEventListener("keydown", (ev) => {
  const menu = document.getElementById("menu-bascule");
  if (ev.key === "Escape" && menu?.checked) menu.checked = false;
});

if ("evenement" in document.body.dataset) {
  const alertes = demarrerAlertes(document.body.dataset);
  demarrerFlux(alertes);
  surveillerSession();
}
