// ashgrove-config deploy on a team's bad day, against development servers
// on 127.0.0.1: two deploys at once over one cluster, a source file
// rewritten in place while it is deployed, deploys killed half-way, and a
// deploy that holds the folders while others wait. With ASHGROVE_WINE and
// ASHGROVE_CONFIG_EXE, the Windows ashgrove-config.exe is attacked the same
// way under wine, in fewer rounds.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { hostname, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { ashgroveConfig, startConfigTool, underWine } from "./configtool.js";
import { Server, configPath, sleep } from "./devserver.js";

const rounds = underWine ? 4 : 12;
const names = ["north", "south", "east"];
// Versions of one length, told apart by their settings.
const version = (seconds) => `{\n  "wildDinosAffected": true,\n  "wildCorpseDecayTime": ${seconds}\n}\n`;
const initial = version(300);

let root;
let clusterFile;
const running = [];
let silent;

const plugin = (name) => dirname(configPath(join(root, name)));
const inPlace = (name, file = "config.json") => {
  const path = join(plugin(name), file);
  return existsSync(path) ? readFileSync(path, "utf-8") : undefined;
};
const seconds = (text) => JSON.parse(text).wildCorpseDecayTime;
const line = (stdout, name) => (stdout.split("\n").find((text) => text.startsWith(`${name} `)) ?? "").replace(/\s+/g, " ");

function write(name, text) {
  const file = join(root, name);
  writeFileSync(file, text);
  return file;
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), "ashgrove-deploy-safety-"));
  const servers = [];
  for (const name of names) {
    mkdirSync(plugin(name), { recursive: true });
    writeFileSync(configPath(join(root, name)), initial);
    const server = await Server.start(["--server-dir", join(root, name), "--rcon-port", "0"], {
      env: { ASHGROVE_RCON_PASSWORD: `${name} secret` },
    });
    running.push(server);
    write(`${name}.password`, `${name} secret\n`);
    servers.push({ name, rcon: `127.0.0.1:${server.port}`, passwordFile: `${name}.password`, serverDir: name });
  }
  clusterFile = write("cluster.json", JSON.stringify({ servers }, null, 2));
  // Accepts and never answers: a deploy that reloads it holds its folders
  // for as long as its timeout.
  silent = createServer(() => {});
  await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
  mkdirSync(plugin("silent"), { recursive: true });
  write("silent.password", "x\n");
  write(
    "with-silent.json",
    JSON.stringify({
      servers: [
        servers[0],
        { name: "silent", rcon: `127.0.0.1:${silent.address().port}`, passwordFile: "silent.password", serverDir: "silent" },
      ],
    }),
  );
  // Sources written a moment ago are left to settle; these are old enough.
  write("x.json", version(111));
  write("y.json", version(222));
  await sleep(150);
});

after(async () => {
  for (const server of running) {
    await server.stop();
  }
  silent.close();
  rmSync(root, { recursive: true, force: true });
});

// What a deploy's report says was in force on a server before it: the old
// value of the setting it changes, or its own when nothing changed.
function inForceBefore(server, own) {
  if (server.changes.unchanged) {
    return own;
  }
  const change = server.changes.settings.find((setting) => setting.key === "wildCorpseDecayTime");
  return change ? change.old : own;
}

test("two deploys at once: each runs whole, and every line of each report is true", async () => {
  const deploy = (file) => ashgroveConfig(["deploy", join(root, file), "--cluster", clusterFile, "--json"]);
  for (let round = 0; round < rounds; round += 1) {
    const before = Object.fromEntries(names.map((name) => [name, seconds(inPlace(name))]));
    const [x, y] = await Promise.all([deploy("x.json"), deploy("y.json")]);
    const reports = {};
    for (const [file, result] of [
      [111, x],
      [222, y],
    ]) {
      assert.equal(result.code, 0, result.stdout + result.stderr);
      reports[file] = JSON.parse(result.stdout);
      assert.deepEqual(
        reports[file].servers.map((server) => server.outcome),
        names.map(() => "reloaded"),
      );
    }
    // The deploy that ran second left its file on every server, whole, and
    // found the first one's file there on every server.
    const last = seconds(inPlace(names[0]));
    const first = last === 111 ? 222 : 111;
    for (const [i, name] of names.entries()) {
      assert.equal(inPlace(name), version(last), `round ${round}: ${name}`);
      assert.equal(inForceBefore(reports[last].servers[i], last), first, `round ${round}: ${name}`);
      assert.equal(inForceBefore(reports[first].servers[i], first), before[name], `round ${round}: ${name}`);
    }
  }
  // And the servers load what is in place.
  const reload = await ashgroveConfig(["reload", "--cluster", clusterFile]);
  assert.equal(reload.code, 0, reload.stdout + reload.stderr);
});

// Rewrites the file in place (truncated, then written) in bursts, with
// pauses long enough for a deploy to go through, until told to stop.
// With `keepTime`, each version is written beside the file, given the old
// time stamp and renamed over it, as `rsync -t` does: the file at the name
// never looks newly written.
function startEditor(file, texts, { keepTime = false } = {}) {
  const stop = join(root, "stop-editing");
  rmSync(stop, { force: true });
  const code = `
    const { readFileSync, renameSync, writeFileSync, existsSync, utimesSync } = require("node:fs");
    const [file, stop, keep, ...sources] = process.argv.slice(1);
    const texts = sources.map((source) => readFileSync(source));
    const old = Date.now() / 1000 - 3600;
    const until = Date.now() + 60000;
    let n = 0;
    const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
    while (!existsSync(stop) && Date.now() < until) {
      const burst = Date.now() + Math.random() * 300;
      while (Date.now() < burst) {
        if (keep === "keep") {
          writeFileSync(file + ".part", texts[n++ % texts.length]);
          utimesSync(file + ".part", old, old);
          renameSync(file + ".part", file);
        } else {
          writeFileSync(file, texts[n++ % texts.length]);
        }
      }
      pause(Math.random() * (keep === "keep" ? 100 : 400));
    }`;
  const sources = texts.map((text, i) => write(`edit-${i}.txt`, text));
  const child = spawn(process.execPath, ["-e", code, file, stop, keepTime ? "keep" : "", ...sources]);
  const done = new Promise((resolve) => child.on("close", resolve));
  return {
    stop: async () => {
      writeFileSync(stop, "");
      await done;
    },
  };
}

async function deployWhileEdited(keepTime) {
  // Large versions take long enough to read that a write lands during the
  // read; small ones show the wait for a file saved a moment ago.
  const padding = keepTime ? " ".repeat(512 * 1024) : "";
  const [first, second] = [333, 444].map((value) => version(value) + padding);
  const source = write("edited.json", first);
  if (keepTime) {
    const old = Date.now() / 1000 - 3600;
    utimesSync(source, old, old);
  }
  const editor = startEditor(source, [first, second], { keepTime });
  const seen = { 0: 0, 1: 0, 2: 0 };
  try {
    for (let i = 0; i < rounds * 2; i += 1) {
      const result = await ashgroveConfig(["deploy", source, "--cluster", clusterFile, "--server", "north", "--json"]);
      seen[result.code] += 1;
      const report = JSON.parse(result.stdout);
      if (result.code === 2) {
        assert.match(report.error, /edited\.json changed while it was read.*try again once the file is saved$/);
        continue;
      }
      if (result.code === 1) {
        // Read between the truncation and the write: refused, sent nowhere.
        assert.equal(report.servers.length, 0, result.stdout);
        continue;
      }
      assert.equal(result.code, 0, result.stdout + result.stderr);
      const text = inPlace("north");
      assert.ok(text === first || text === second, `north holds ${JSON.stringify(text.slice(0, 80))}`);
      assert.equal(seconds(text), report.check.settings.wildCorpseDecayTime);
    }
  } finally {
    await editor.stop();
  }
  console.log(`deploys of a file being edited${keepTime ? ", its time stamp kept" : ""}: ${JSON.stringify(seen)} by exit status`);
  assert.ok(seen[2] > 0, "no deploy saw the file change");
}

test("a source rewritten in place while it is deployed: no server gets bytes other than those checked", async () => {
  await deployWhileEdited(false);
});

// Windows keeps no change time that the tool compares; there the rewrite
// shows only when it changes the file's size or time stamp.
test("a source replaced with its old time stamp kept is seen to change too", { skip: underWine }, async () => {
  await deployWhileEdited(true);
});

test("deploys killed half-way leave nothing behind once one finishes", async () => {
  // What a deploy killed in an earlier run left, beside other files.
  writeFileSync(join(plugin("north"), "config.json.ashgrove-99999-1-0.tmp"), "half");
  writeFileSync(join(plugin("south"), "config.json.previous.ashgrove-99999-1-1.tmp"), "half");
  writeFileSync(join(plugin("south"), "notes.txt"), "kept");
  const kills = underWine ? 5 : 30;
  for (let i = 0; i < kills; i += 1) {
    const run = startConfigTool(["deploy", join(root, i % 2 ? "x.json" : "y.json"), "--cluster", clusterFile]);
    await sleep(Math.random() * (underWine ? 800 : 40));
    run.child.kill("SIGKILL");
    await run.done;
  }
  const result = await ashgroveConfig(["deploy", join(root, "x.json"), "--cluster", clusterFile]);
  assert.equal(result.code, 0, result.stdout + result.stderr);
  assert.equal(result.stderr, "");
  for (const name of names) {
    const left = readdirSync(plugin(name)).filter((file) => /\.ashgrove-.*\.tmp$/.test(file));
    assert.deepEqual(left, [], `${name} keeps ${left}`);
    assert.equal(inPlace(name), version(111), name);
    // Whole, and one of the files deployed in this run, the edited ones
    // (some padded with blanks) included.
    const kept = inPlace(name, "config.json.previous");
    const whole = [initial, ...[111, 222, 333, 444].map(version)];
    assert.ok(whole.some((text) => kept === text || (kept.startsWith(text) && kept.slice(text.length).trim() === "")), `${name}: ${kept.slice(0, 80)}`);
  }
  assert.equal(inPlace("south", "notes.txt"), "kept");
});

test("a deploy holding the folders makes others wait and name it; killed, it holds nothing", async () => {
  const holder = startConfigTool(["deploy", join(root, "y.json"), "--cluster", join(root, "with-silent.json"), "--timeout", "30"]);
  const lock = join(plugin("north"), "config.json.lock");
  const until = Date.now() + 20000;
  while (!/^process \d+ on /.test(inPlace("north", "config.json.lock") ?? "") && Date.now() < until) {
    await sleep(20);
  }
  const record = readFileSync(lock, "utf-8");
  const owner = underWine ? "process \\d+" : `process ${holder.child.pid}`;
  const host = underWine ? "\\S+" : hostname().replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const held = `another deploy holds it \\(${owner} on ${host} since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\\)`;
  assert.match(record, new RegExp(`^${owner} on ${host} since `));

  const blocked = await ashgroveConfig(["deploy", join(root, "x.json"), "--cluster", clusterFile, "--lock-timeout", "0.5"]);
  assert.equal(blocked.code, 1, blocked.stdout + blocked.stderr);
  assert.match(line(blocked.stdout, "north"), new RegExp(`^north 127\\.0\\.0\\.1:\\d+ not-deployed ${held}$`));
  assert.match(line(blocked.stdout, "south"), /^south 127\.0\.0\.1:\d+ reloaded in \d+ ms$/);
  assert.equal(inPlace("north"), version(222), "the held folder was written");

  const reload = await ashgroveConfig(["reload", "--cluster", clusterFile, "--lock-timeout", "0.3"]);
  assert.equal(reload.code, 3, reload.stdout + reload.stderr);
  assert.match(line(reload.stdout, "north"), new RegExp(`^north 127\\.0\\.0\\.1:\\d+ timed-out not sent: ${held}$`));

  holder.child.kill("SIGKILL");
  await holder.done;
  const next = await ashgroveConfig(["deploy", join(root, "x.json"), "--cluster", clusterFile, "--lock-timeout", "10"]);
  assert.equal(next.code, 0, next.stdout + next.stderr);
  assert.ok(next.ms < 5000, `the next deploy waited ${next.ms} ms for a dead holder`);
  assert.equal(inPlace("north"), version(111));
});

// A lock held by another program, as flock(1) holds it; `release` lets it go.
function holdLock(name) {
  const path = join(plugin(name), "config.json.lock");
  const child = spawn("flock", ["-o", "-x", path, "cat"], { stdio: ["pipe", "ignore", "ignore"] });
  const ended = new Promise((resolve) => child.on("close", resolve));
  return {
    release: async () => {
      child.stdin.end();
      await ended;
    },
  };
}

async function untilLocked(name) {
  const path = join(plugin(name), "config.json.lock");
  const until = Date.now() + 5000;
  for (;;) {
    const probe = spawn("flock", ["-n", "-x", path, "true"]);
    const code = await new Promise((resolve) => probe.on("close", resolve));
    if (code !== 0 || Date.now() > until) {
      return;
    }
    await sleep(20);
  }
}

// Folders are locked in one order whatever order the cluster file lists
// them in: two deploys over the same servers listed the other way round
// never hold one folder each while waiting for the other's.
test("deploys over one cluster listed in opposite orders do not wait on each other", { skip: underWine }, async () => {
  const [first, second] = names;
  const forward = write("forward.json", JSON.stringify({ servers: JSON.parse(readFileSync(clusterFile, "utf-8")).servers.slice(0, 2) }));
  const backward = write("backward.json", JSON.stringify({ servers: JSON.parse(readFileSync(clusterFile, "utf-8")).servers.slice(0, 2).reverse() }));
  const holders = { [first]: holdLock(first), [second]: holdLock(second) };
  await untilLocked(first);
  await untilLocked(second);
  const deploy = (cluster, file) => startConfigTool(["deploy", join(root, file), "--cluster", cluster, "--lock-timeout", "4"]);
  const runs = [deploy(forward, "x.json"), deploy(backward, "y.json")];
  await sleep(500);
  // Each deploy waits for the folder it locks first; whichever that is, the
  // second folder goes free first.
  await holders[second].release();
  await sleep(500);
  await holders[first].release();
  for (const result of await Promise.all(runs.map((run) => run.done))) {
    assert.equal(result.code, 0, result.stdout + result.stderr);
  }
});

// Runs the tool on a pseudo-terminal; resolves with its status and all it
// wrote there, standard error and output together.
function onTerminal(args, env = {}) {
  const quoted = (word) => `'${word.replace(/'/g, "'\\''")}'`;
  // Wide enough for the status line to show whole.
  const command = `stty cols 400; ${[process.env.ASHGROVE_CONFIG, ...args].map(quoted).join(" ")}`;
  return new Promise((resolve) => {
    const child = spawn("script", ["-qefc", command, "/dev/null"], { env: { ...process.env, ...env, TERM: "xterm" } });
    let out = "";
    child.stdout.on("data", (chunk) => (out += chunk.toString()));
    child.on("close", (code) => resolve({ code, out }));
  });
}

// The terminal's own sequences the tool writes: its status line's, and the
// outcome colours. Anything else would be one that came from a file.
const ownSequences = /\r\x1b\[K|\x1b\[3\dm|\x1b\[0m/g;

// Whatever a lock file holds reaches the terminal with its control
// characters written out, in the report and on the line that waits.
test("a lock holder's record is shown with its control characters written out", { skip: underWine }, async () => {
  const [name] = names;
  writeFileSync(join(plugin(name), "config.json.lock"), "process 1 on far\x1b]0;owned\x07host since 2026-01-01 00:00:00 UTC\n");
  const holder = holdLock(name);
  await untilLocked(name);
  try {
    const result = await ashgroveConfig(["deploy", join(root, "x.json"), "--cluster", clusterFile, "--server", name, "--lock-timeout", "0"]);
    assert.equal(result.code, 1, result.stdout + result.stderr);
    assert.match(line(result.stdout, name), /not-deployed another deploy holds it \(process 1 on far\\x1B\]0;owned\\x07host since 2026-01-01 00:00:00 UTC\)$/);
    const shown = await onTerminal(["deploy", join(root, "x.json"), "--cluster", clusterFile, "--server", name, "--lock-timeout", "0.6"]);
    assert.equal(shown.code, 1, shown.out);
    assert.match(shown.out, /\r\x1b\[Kwaiting for .*: another deploy holds it \(process 1 on far\\x1B\]0;owned\\x07host since /);
    assert.doesNotMatch(shown.out.replace(ownSequences, ""), /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/);
  } finally {
    await holder.release();
  }
});

// The new bytes reach the disk before the rename puts them in place: after
// a power cut the folder holds the old file or the new one whole.
test("a file is flushed to disk before it is renamed into place", { skip: underWine }, async (t) => {
  const trace = join(root, "deploy.trace");
  const probe = spawn("strace", ["-o", trace, "true"]);
  if ((await new Promise((resolve) => probe.on("close", resolve).on("error", () => resolve(-1)))) !== 0) {
    t.skip("strace cannot trace here");
    return;
  }
  writeFileSync(configPath(join(root, names[0])), initial);
  const tool = process.env.ASHGROVE_CONFIG;
  // LeakSanitizer cannot run under a tracer: a sanitized build only traces
  // without it.
  const env = { ...process.env, ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ""}:detect_leaks=0` };
  const traced = spawn("strace", ["-f", "-o", trace, "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2,close", tool,
    "deploy", join(root, "x.json"), "--cluster", clusterFile, "--server", names[0]], { env });
  assert.equal(await new Promise((resolve) => traced.on("close", resolve)), 0);
  const calls = readFileSync(trace, "utf-8").split("\n");
  const created = calls.findIndex((call) => /openat\(.*config\.json\.ashgrove-[^"]*\.tmp".*O_CREAT.*= \d+$/.test(call));
  assert.ok(created >= 0, calls.join("\n"));
  const fd = calls[created].match(/= (\d+)$/)[1];
  // The file's own descriptor, up to its close: the number may be another
  // file's after that.
  const closed = calls.findIndex((call, i) => i > created && new RegExp(`close\\(${fd}\\)`).test(call));
  const renamed = calls.findIndex((call, i) => i > created && /rename.*config\.json\.ashgrove-[^"]*\.tmp", .*config\.json"/.test(call));
  const flushed = calls.findIndex((call, i) => i > created && i < closed && new RegExp(`f(data)?sync\\(${fd}\\)`).test(call));
  assert.ok(renamed > created && closed > created, calls.join("\n"));
  assert.ok(flushed > created && flushed < renamed, `no flush of fd ${fd} before the rename:\n${calls.slice(created, renamed + 1).join("\n")}`);
});

// A server folder's name reaches the terminal's status line with its
// control characters written out, like everything else from a file.
test("the line that waits for a held folder writes out a folder name's control characters", { skip: underWine }, async () => {
  const odd = "odd\x1b]0;owned\x07\x1b[2Jdir";
  mkdirSync(plugin(odd), { recursive: true });
  writeFileSync(configPath(join(root, odd)), initial);
  const first = JSON.parse(readFileSync(clusterFile, "utf-8")).servers[0];
  const cluster = write("odd.json", JSON.stringify({ servers: [{ ...first, name: "odd", serverDir: odd }] }));
  const holder = holdLock(odd);
  await untilLocked(odd);
  try {
    const shown = await onTerminal(["deploy", join(root, "x.json"), "--cluster", cluster, "--lock-timeout", "0.6"]);
    assert.equal(shown.code, 1, shown.out);
    assert.match(shown.out, /\r\x1b\[Kwaiting for .*odd\\x1B\]0;owned\\x07\\x1B\[2Jdir\/ArkApi\/Plugins\/Ashgrove: another deploy or reload holds it/);
    assert.doesNotMatch(shown.out.replace(ownSequences, ""), /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/);
  } finally {
    await holder.release();
  }
});

// What the tool says on a terminal of a folder's names, and a server's
// answers in --json, comes with their controls written out: a leftover
// that cannot be removed, named by the folder's owner, or a folder name
// that reaches an error in the JSON.
test("names from a folder reach the terminal written out, on standard error and in --json", { skip: underWine }, async () => {
  const [name] = names;
  const odd = join(plugin(name), "config.json.ashgrove-\x1b]0;owned\x07\u009b2J.tmp");
  mkdirSync(odd);
  writeFileSync(join(odd, "keep"), "a folder, which the deploy does not remove");
  try {
    const shown = await onTerminal(["deploy", join(root, "x.json"), "--cluster", clusterFile, "--server", name]);
    assert.match(shown.out, /config\.json\.ashgrove-\\x1B\]0;owned\\x07\\u009B2J\.tmp: .* \(left by a deploy stopped half-way\)/);
    assert.doesNotMatch(shown.out.replace(ownSequences, ""), /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f\u0080-\u009f]/);
  } finally {
    rmSync(odd, { recursive: true, force: true });
  }
  const bidi = "bidi\u202edir";
  const cluster = write("bidi.json", JSON.stringify({ servers: [{ ...JSON.parse(readFileSync(clusterFile, "utf-8")).servers[0], name: "bidi", serverDir: bidi }] }));
  const json = await onTerminal(["deploy", join(root, "x.json"), "--cluster", cluster, "--json"]);
  assert.match(json.out, /bidi\\u202edir/);
  assert.doesNotMatch(json.out, /\u202e/);
});
