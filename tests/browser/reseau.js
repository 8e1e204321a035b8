// Loopback helpers for the scripts that start the program: the browser
// journeys, the Wine journey and the push benchmark. No dependency.
import net from "node:net";

// A port nothing listens on now, on 127.0.0.1.
export function portLibre() {
  return new Promise((ok) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// Waits until the program accepts connections on `port`; gives up after
// `delaiMs`, or as soon as `programme` (a child process) has ended.
export async function attendrePort(port, { delaiMs = 20000, programme = null, intervalleMs = 100 } = {}) {
  const fin = Date.now() + delaiMs;
  while (Date.now() < fin && (!programme || programme.exitCode === null)) {
    const pret = await new Promise((ok) => {
      const c = net.connect(port, "127.0.0.1", () => { c.destroy(); ok(true); });
      c.on("error", () => ok(false));
    });
    if (pret) return;
    await new Promise((ok) => setTimeout(ok, intervalleMs));
  }
  throw new Error(`le programme n'écoute pas sur ${port}`);
}
