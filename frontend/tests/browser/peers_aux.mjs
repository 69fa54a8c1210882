// A private PulseAudio daemon with the test devices, and the toy recognition model, so the
// test host can run a real recording for the auxiliary window pages.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { frontendDir } from "./host.mjs";

/** Starts the daemon; resolves with the environment a process needs to reach it, and `stop`. */
export async function startPulse() {
  const dir = mkdtempSync(path.join(tmpdir(), "ql-pulse-aux-"));
  const home = path.join(dir, "home");
  const run = path.join(dir, "run");
  mkdirSync(path.join(home, ".config"), { recursive: true });
  mkdirSync(run, { mode: 0o700 });
  const socket = path.join(dir, "native");
  writeFileSync(path.join(dir, "test.pa"), [
    `load-module module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    "load-module module-null-sink sink_name=Speakers_Test format=float32le rate=48000 channels=2 sink_properties=device.description=Speakers_Test",
    "load-module module-null-sink sink_name=micfeed format=s16le rate=44100 channels=1 sink_properties=device.description=micfeed",
    "load-module module-remap-source source_name=Microphone_Test master=micfeed.monitor source_properties=device.description=Microphone_Test",
    "set-default-sink Speakers_Test",
    "set-default-source Microphone_Test",
    "",
  ].join("\n"));
  const env = { HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), XDG_RUNTIME_DIR: run, PULSE_SERVER: `unix:${socket}` };
  const daemon = spawn("pulseaudio", ["-n", "-F", path.join(dir, "test.pa"), "--system=false", "--daemonize=no",
    "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--log-target=stderr"], { env: { ...process.env, ...env }, stdio: "ignore" });
  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      if (existsSync(socket)) {
        execFileSync("pactl", [`--server=unix:${socket}`, "info"], { stdio: "ignore" });
        break;
      }
    } catch {
      // Not answering yet.
    }
    if (Date.now() > deadline) {
      daemon.kill("SIGKILL");
      throw new Error("pulseaudio did not answer");
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    env: { PULSE_SERVER: env.PULSE_SERVER },
    stop() {
      daemon.kill("SIGKILL");
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The toy SenseVoice-shaped model (it always hears "你好") in `modelsDir`/sense-voice. */
export function makeToyModel(modelsDir) {
  const out = path.join(modelsDir, "sense-voice");
  mkdirSync(out, { recursive: true });
  execFileSync("/usr/bin/python3", [path.resolve(frontendDir, "..", "tests/transcription/make_toy_sense_voice.py"), out]);
  return out;
}
