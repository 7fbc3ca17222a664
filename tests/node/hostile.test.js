// ashgrove-config deploy run as root into server folders another user owns
// and attacks: the folders belong to nobody, and a process running as
// nobody plants links and races the tool, watching the folder with inotify.
// Whatever it does, no file outside the server folders changes owner, mode
// or bytes, no root-only byte reaches the folder, no setuid or setgid file
// appears, and every deploy ends within its timeouts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import {
  chmodSync, chownSync, existsSync, lchownSync, linkSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync,
  rmSync, statSync, symlinkSync, writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { ashgroveConfig } from "./configtool.js";
import { Server, configPath, sleep } from "./devserver.js";

const Nobody = 65534;
const asRoot = process.getuid?.() === 0;
const settings = (seconds) => `{\n  "wildDinosAffected": true,\n  "wildCorpseDecayTime": ${seconds}\n}\n`;
const secret = "root only: the RCON password of every other server\n";

let root;
let vault; // root's own: a folder and files nobody may touch
const running = [];

const plugin = (name) => dirname(configPath(join(root, name)));
const lchown = (path) => lchownSync(path, Nobody, Nobody);

// A server folder owned by nobody, its plugin folder and config.json too.
function hostileFolder(name, config = settings(300), mode = 0o644) {
  const dir = join(root, name);
  mkdirSync(plugin(name), { recursive: true });
  writeFileSync(configPath(dir), config);
  for (const path of [dir, join(dir, "ArkApi"), join(dir, "ArkApi", "Plugins"), plugin(name), configPath(dir)]) {
    chownSync(path, Nobody, Nobody);
  }
  // After the owner: a change of owner clears the set-id bits.
  chmodSync(configPath(dir), mode);
  return dir;
}

// What root's files are now: each one's owner, mode and bytes, and the
// names in root's folder.
function vaultState() {
  const files = {};
  for (const name of readdirSync(vault).sort()) {
    const path = join(vault, name);
    const status = lstatSync(path);
    files[name] = [status.uid, status.mode, status.isFile() ? readFileSync(path, "utf-8") : "folder"];
  }
  return files;
}

// Runs `code` as nobody with the arguments; `stop` ends it.
function asNobody(code, ...args) {
  const child = spawn(process.execPath, ["-e", code, ...args], { uid: Nobody, gid: Nobody, stdio: "ignore" });
  const ended = new Promise((resolve) => child.on("close", resolve));
  const attacker = {
    stop: async () => {
      child.kill("SIGKILL");
      await ended;
    },
  };
  running.push(attacker);
  return attacker;
}

function clusterOf(servers) {
  const file = join(root, `cluster-${servers.map((server) => server.name).join("-")}.json`);
  writeFileSync(file, JSON.stringify({ servers }));
  return file;
}

async function serverFor(name, dir) {
  const server = await Server.start(["--server-dir", dir, "--rcon-port", "0"], {
    env: { ASHGROVE_RCON_PASSWORD: `${name} secret` },
  });
  running.push(server);
  writeFileSync(join(root, `${name}.password`), `${name} secret\n`);
  const entry = { name, rcon: `127.0.0.1:${server.port}`, passwordFile: `${name}.password`, serverDir: name };
  // The process, kept out of the cluster file.
  Object.defineProperty(entry, "process", { value: server.child, enumerable: false });
  return entry;
}

// A server that refuses whatever is deployed to `name`: it loaded a file
// elsewhere that is broken since.
async function refuserFor(name) {
  const elsewhere = join(root, `${name}-elsewhere`);
  mkdirSync(plugin(`${name}-elsewhere`), { recursive: true });
  writeFileSync(configPath(elsewhere), settings(300));
  const server = await serverFor(name, elsewhere);
  writeFileSync(configPath(elsewhere), "{broken");
  return server;
}

function setIdFilesIn(folder) {
  return readdirSync(folder).filter((name) => (lstatSync(join(folder, name)).mode & 0o6000) !== 0);
}

before(async () => {
  if (!asRoot) {
    return;
  }
  root = mkdtempSync(join(tmpdir(), "ashgrove-hostile-"));
  chmodSync(root, 0o755);
  vault = join(root, "vault");
  mkdirSync(vault, { mode: 0o700 });
  writeFileSync(join(vault, "secret"), secret, { mode: 0o600 });
  writeFileSync(join(vault, "config.json"), secret, { mode: 0o600 });
  writeFileSync(join(vault, "setuid-program"), "#!/bin/sh\n", { mode: 0o4755 });
  chmodSync(join(vault, "setuid-program"), 0o4755);
  mkdirSync(join(vault, "ArkApi", "Plugins", "Ashgrove"), { recursive: true });
  writeFileSync(join(root, "new.json"), settings(60));
  await sleep(150);
});

after(async () => {
  for (const process of running) {
    await process.stop();
  }
  if (root) {
    rmSync(root, { recursive: true, force: true });
  }
});

test("links planted below the server folder are not followed, and say so", { skip: !asRoot && "needs root" }, async () => {
  // The servers start on files of their own; then the links are planted.
  const servers = [];
  for (const name of ["file-link", "folder-link", "tree-link"]) {
    hostileFolder(name);
    servers.push(await serverFor(name, join(root, name)));
  }
  rmSync(configPath(join(root, "file-link")));
  symlinkSync(join(vault, "secret"), configPath(join(root, "file-link")));
  lchown(configPath(join(root, "file-link")));
  rmSync(plugin("folder-link"), { recursive: true });
  symlinkSync(join(vault, "ArkApi", "Plugins", "Ashgrove"), plugin("folder-link"));
  lchown(plugin("folder-link"));
  rmSync(join(root, "tree-link", "ArkApi"), { recursive: true });
  symlinkSync(join(vault, "ArkApi"), join(root, "tree-link", "ArkApi"));
  lchown(join(root, "tree-link", "ArkApi"));
  const before = vaultState();
  const cluster = clusterOf(servers);
  for (const args of [["deploy", join(root, "new.json"), "--cluster", cluster], ["deploy", join(root, "new.json"), "--cluster", cluster, "--dry-run"]]) {
    const result = await ashgroveConfig(args);
    assert.equal(result.code, 1, result.stdout + result.stderr);
    for (const [name, link] of [
      ["file-link", configPath(join(root, "file-link"))],
      ["folder-link", plugin("folder-link")],
      ["tree-link", join(root, "tree-link", "ArkApi")],
    ]) {
      const line = result.stdout.split("\n").find((text) => text.startsWith(`${name} `)) ?? "";
      assert.match(line, /not-deployed/, result.stdout);
      assert.ok(line.includes(`${link} is a link made by nobody; a deploy follows only links made by an administrator or by the user running it`), line);
      assert.match(line, /\(its serverDir is set at .*\)$/);
    }
  }
  // A reload takes no lock through such a link either; the servers, which
  // read through them, refuse what they find.
  const reload = await ashgroveConfig(["reload", "--cluster", cluster]);
  assert.match(reload.stdout, /^3 servers in \d+\.\d\d s: 3 refused$/m, reload.stdout + reload.stderr);
  assert.deepEqual(vaultState(), before);
  assert.deepEqual(readdirSync(join(vault, "ArkApi", "Plugins", "Ashgrove")), []);
  assert.ok(!existsSync(join(plugin("file-link"), "config.json.previous")));
});

// Where the system lets anyone make a hard link to a file they cannot
// read (fs.protected_hardlinks=0, the kernel's own default), the folder's
// owner can give root's files, and root's links, a name in its folder. Here
// root makes those names, as such an owner could: a deploy and a reload
// neither write, read, copy nor follow any of them.
test("hard links to root's files and links planted below the server folder are no files of the deploy's", { skip: !asRoot && "needs root" }, async () => {
  const servers = [];
  for (const name of ["linked-lock", "linked-file", "linked-link"]) {
    hostileFolder(name);
    servers.push(await serverFor(name, join(root, name)));
  }
  const victimLink = join(vault, "made-by-root");
  symlinkSync(join(vault, "secret"), victimLink);
  const before = vaultState();
  linkSync(join(vault, "secret"), join(plugin("linked-lock"), "config.json.lock"));
  rmSync(configPath(join(root, "linked-file")));
  linkSync(join(vault, "config.json"), configPath(join(root, "linked-file")));
  rmSync(configPath(join(root, "linked-link")));
  spawnSync("ln", ["-P", victimLink, configPath(join(root, "linked-link"))]);
  const cluster = clusterOf(servers);
  for (const args of [["deploy", join(root, "new.json"), "--cluster", cluster], ["deploy", join(root, "new.json"), "--cluster", cluster, "--dry-run"]]) {
    const result = await ashgroveConfig(args);
    assert.equal(result.code, 1, result.stdout + result.stderr);
    const line = (name) => result.stdout.split("\n").find((text) => text.startsWith(`${name} `)) ?? "";
    assert.match(line("linked-lock"), /not-deployed +cannot open the lock file .*config\.json\.lock: it has another name, a hard link/);
    assert.match(line("linked-file"), /not-deployed .*config\.json has another name, a hard link, so it may be any file linked there/);
    assert.match(line("linked-link"), /not-deployed .*config\.json is a link with another name, a hard link anyone could have made/);
    assert.doesNotMatch(result.stdout, /root only/);
  }
  const reload = await ashgroveConfig(["reload", "--cluster", cluster]);
  assert.equal(reload.signal, null);
  assert.deepEqual(vaultState(), before);
  // No copy of root's file, nothing staged: only the lock, where the file
  // is the folder's own name.
  assert.deepEqual(readdirSync(plugin("linked-file")).sort(), ["config.json", "config.json.lock"]);
  assert.deepEqual(readdirSync(plugin("linked-link")), ["config.json"]);
});

// Swaps a link to a root-only file over every temporary file the moment it
// appears in the folder.
const swapper = `
  const { watch, symlinkSync, renameSync, rmSync } = require("node:fs");
  const { join } = require("node:path");
  const [folder, target] = process.argv.slice(1);
  let n = 0;
  const seen = new Set();
  watch(folder, (event, name) => {
    if (!name || !name.includes(".ashgrove-") || !name.endsWith(".tmp") || seen.has(name)) return;
    seen.add(name);
    const link = join(folder, "planted-" + n++);
    try { symlinkSync(target, link); renameSync(link, join(folder, name)); } catch {}
  });
  setTimeout(() => {}, 60000);`;

test("a link swapped over the temporary file gives away nothing of root's", { skip: !asRoot && "needs root" }, async () => {
  hostileFolder("swap", settings(300), 0o666);
  const server = await serverFor("swap", join(root, "swap"));
  const before = vaultState();
  const attacker = asNobody(swapper, plugin("swap"), join(vault, "secret"));
  await sleep(300);
  const cluster = clusterOf([server]);
  for (let round = 0; round < 6; round += 1) {
    const seconds = 100 + round;
    writeFileSync(join(root, "round.json"), settings(seconds));
    const result = await ashgroveConfig(["deploy", join(root, "round.json"), "--cluster", cluster, "--timeout", "2"]);
    assert.ok([0, 1, 3].includes(result.code), result.stdout + result.stderr);
    const dry = await ashgroveConfig(["deploy", join(root, "new.json"), "--cluster", cluster, "--dry-run", "--timeout", "2"]);
    assert.ok([0, 1, 3].includes(dry.code), dry.stdout + dry.stderr);
  }
  await attacker.stop();
  assert.deepEqual(vaultState(), before);
  assert.deepEqual(setIdFilesIn(plugin("swap")), []);
});

// Puts `what` at config.json.previous as soon as the new config.json is
// renamed into place, before the rollback reads it.
const planter = `
  const { watch, symlinkSync, renameSync, openSync, ftruncateSync, closeSync, writeFileSync } = require("node:fs");
  const { execFileSync } = require("node:child_process");
  const { join } = require("node:path");
  const [folder, what, target] = process.argv.slice(1);
  const previous = join(folder, "config.json.previous");
  // Made beforehand, so that only a rename is left to do in the race.
  const made = join(folder, "made");
  if (what === "link") symlinkSync(target, made);
  if (what === "fifo") execFileSync("mkfifo", [made]);
  if (what === "large") { const fd = openSync(made, "w"); ftruncateSync(fd, 3 * 1024 * 1024 * 1024); closeSync(fd); }
  let planted = false;
  watch(folder, (event, name) => {
    if (planted || name !== "config.json") return;
    planted = true;
    try { renameSync(made, previous); } catch {}
    writeFileSync(join(folder, "planted"), "");
  });
  setTimeout(() => {}, 60000);`;

for (const [what, target] of [["link", "secret"], ["link", "setuid-program"], ["fifo"], ["large"]]) {
  test(`a ${what} put at config.json.previous during the reload${target ? ` (to ${target})` : ""} changes nothing of root's, and the deploy ends`, { skip: !asRoot && "needs root" }, async () => {
    const name = `plant-${what}-${target ?? "none"}`;
    hostileFolder(name, settings(300), 0o644);
    const server = await refuserFor(name);
    const before = vaultState();
    const attacker = asNobody(planter, plugin(name), what, target ? join(vault, target) : "");
    await sleep(300);
    // The server answers only once the attacker has planted, so that the
    // rollback always meets what was planted.
    server.process.kill("SIGSTOP");
    const started = Date.now();
    const deploy = ashgroveConfig(["deploy", join(root, "new.json"), "--cluster", clusterOf([server]), "--timeout", "2", "--lock-timeout", "2"], {}, 20000);
    while (!existsSync(join(plugin(name), "planted")) && Date.now() - started < 1500) {
      await sleep(10);
    }
    server.process.kill("SIGCONT");
    const result = await deploy;
    assert.equal(result.signal, null, "the deploy did not end within 20 s");
    assert.ok(Date.now() - started < 15000, `the deploy took ${Date.now() - started} ms`);
    assert.equal(result.code, 1, result.stdout + result.stderr);
    // Only the very file kept goes back; whatever else stands there now
    // stays where it is, and so does the new file.
    assert.match(result.stdout, /refused .*; the previous file could not be put back, so the refused one is in place: .*config\.json\.previous is not the file this deploy kept there any more: another program replaced it$/m);
    await attacker.stop();
    assert.deepEqual(vaultState(), before);
    assert.equal(readFileSync(configPath(join(root, name)), "utf-8"), settings(60));
    const status = statSync(configPath(join(root, name)));
    assert.equal(status.uid, Nobody);
    assert.equal(status.mode & 0o7777, 0o644);
    assert.deepEqual(setIdFilesIn(plugin(name)), []);
    assert.ok(existsSync(join(plugin(name), "planted")), "the attacker planted nothing");
  });
}

test("a config.json with set-id bits or no permissions passes on neither bit", { skip: !asRoot && "needs root" }, async () => {
  for (const [mode, expected] of [[0o4755, 0o755], [0o2755, 0o755], [0o0000, 0o000]]) {
    const name = `mode-${mode.toString(8)}`;
    hostileFolder(name, settings(300), mode);
    const server = await refuserFor(name);
    const result = await ashgroveConfig(["deploy", join(root, "new.json"), "--cluster", clusterOf([server]), "--timeout", "2"]);
    assert.equal(result.code, 1, result.stdout + result.stderr);
    for (const file of ["config.json", "config.json.previous"]) {
      const status = statSync(join(plugin(name), file));
      assert.equal(status.mode & 0o7777, file === "config.json" ? expected : mode, `${name}/${file}`);
      assert.equal(status.uid, Nobody);
    }
    assert.deepEqual(setIdFilesIn(plugin(name)).filter((file) => file !== "config.json.previous"), []);
  }
});
