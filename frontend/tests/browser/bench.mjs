// Median round trip of a trivial call from Chromium through the test host, measured in the page.
import { bridgeInitScript, bridgeUrl, launchChromium, startHost } from "./host.mjs";

const CALLS = 1000;
const COMMAND = process.env.QL_BENCH_COMMAND ?? "get_transcription_status";

const host = await startHost();
const browser = await launchChromium();
try {
  const page = await (await browser.newContext()).newPage();
  await page.addInitScript({ content: bridgeInitScript(bridgeUrl(host)) });
  await page.goto(host.origin + "/");
  const times = await page.evaluate(async ([n, cmd]) => {
    const shell = window.__QL_INTERNALS__;
    for (let i = 0; i < 50; i++) await shell.invoke(cmd, {});  // warm-up
    const out = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await shell.invoke(cmd, {});
      out.push(performance.now() - t0);
    }
    return out;
  }, [CALLS, COMMAND]);
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const p95 = times[Math.floor(times.length * 0.95)];
  console.log(`BENCH ipc.round_trip_median value=${median.toFixed(3)} unit=ms goal=<5 n=${CALLS}`);
  console.log(`BENCH ipc.round_trip_p95 value=${p95.toFixed(3)} unit=ms n=${CALLS}`);
} finally {
  await browser.close();
  await host.stop();
}
