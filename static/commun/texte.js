// Small text helpers shared by the pages.

// "1 urgente", "0 urgente", "2 urgentes".
export const pluriel = (n, singulier, plurielTexte) => (Math.abs(Number(n)) >= 2 ? plurielTexte : singulier);

// An element with its class and text; data is always set as text, never as markup.
export function el(tag, classe, texte) {
  const n = document.createElement(tag);
  if (classe) n.className = classe;
  if (texte !== undefined && texte !== null) n.textContent = String(texte);
  return n;
}
