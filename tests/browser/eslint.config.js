// ESLint over the console's scripts (static/), run by `make test`: ES
// modules in the browser, no bundler.
import js from "@eslint/js";

const NAVIGATEUR = Object.fromEntries(
  ["window", "document", "navigator", "location", "history", "localStorage", "fetch", "FormData", "URL",
   "URLSearchParams", "CustomEvent", "Event", "EventSource", "Notification", "AudioContext", "DOMParser", "CSS",
   "setTimeout", "clearTimeout", "setInterval", "clearInterval", "console", "getComputedStyle", "requestAnimationFrame",
   "HTMLElement", "Intl"].map((n) => [n, "readonly"]),
);

export default [
  js.configs.recommended,
  {
    files: ["static/**/*.js"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: NAVIGATEUR },
    rules: {
      "no-unused-vars": ["error", { args: "after-used", caughtErrors: "none" }],
      eqeqeq: ["error", "always"],
      "no-var": "error",
      "prefer-const": "error",
      "no-implicit-globals": "error",
      "no-restricted-syntax": ["error", {
        selector: "AssignmentExpression[left.property.name='innerHTML']",
        message: "Server data is set as text, never as markup.",
      }],
    },
  },
];
