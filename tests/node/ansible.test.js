// The Ansible role in deploy/ansible, through its example playbook, against
// three hosts reached over SSH (ansible-fleet.js): two as root, one as an
// unprivileged user that becomes the user who owns its server folders, each
// with its own development servers on 127.0.0.1, folders and passwords. A
// deploy to all, a second run, --check and --diff, a host whose server
// refuses the file, files that go to no host, a held folder, a host with
// another version of the tool, the tool installed from its package, and
// wrong variables and a Windows host.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { hostname, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { configPath } from "./devserver.js";
import { Fleet, hosts, recap, sampleConfig as oldConfig } from "./ansible-fleet.js";
import { cannotStart } from "./ssh-hosts.js";

const tool = process.env.ASHGROVE_CONFIG;
const playbookCommand = process.env.ASHGROVE_ANSIBLE_PLAYBOOK;
const debPackage = process.env.ASHGROVE_PACKAGE;

// The settings files deployed, and the tamed lifespan each puts in force
// (the test class's own, 900, while tamed creatures are left alone). The
// first has Windows line endings and a non-ASCII byte sequence, which must
// arrive as they are.
const newConfig = '{\r\n  "$schema": "./schémas/config.schema.json",\r\n  "tamedDinosAffected": true,\r\n  "tamedCorpseDecayTime": 3600\r\n}\r\n';
const newerConfig = '{\n  "tamedDinosAffected": true,\n  "tamedCorpseDecayTime": 7200\n}\n';
const broken = '{"tamedDinosAffected": tru}';
const tamed = { old: "900", new: "3600", newer: "7200" };


const unable = cannotStart() ?? (playbookCommand && tool ? undefined : "ASHGROVE_ANSIBLE_PLAYBOOK and ASHGROVE_CONFIG must name ansible-playbook and ashgrove-config");
if (unable) {
  // ctest reads this line as a skip.
  console.log(`ashgrove-ansible skipped: ${unable}`);
}

let fleet;
let names;
let version;
// Whether this machine had ashgrove-config installed as a Debian package
// before the test, which then leaves it alone.
const installedBefore = () => /^installed /.test(spawnSync("dpkg-query", ["--show", "--showformat=${db:Status-Status} ${Version}", "ashgrove-config"], { encoding: "utf-8" }).stdout ?? "");
let packageInstalledHere = false;

const read = (name, file = "config.json") => {
  const path = join(dirname(configPath(fleet.serverDir(name))), file);
  return existsSync(path) ? readFileSync(path, "utf-8") : undefined;
};
const play = (...args) => fleet.play(...args);

function assertRecap(result, expected) {
  const got = recap(result);
  const outcome = Object.fromEntries(
    Object.entries(got).map(([host, counts]) => [host, { changed: counts.changed, failed: counts.failed, unreachable: counts.unreachable }]),
  );
  assert.deepEqual(outcome, expected, result.output);
}

const everywhere = (counts) => Object.fromEntries(Object.keys(hosts).map((host) => [host, { unreachable: 0, ...counts }]));
const failure = (result, host) => result.stdout.match(new RegExp(`^fatal: \\[${host}\\]: FAILED! => (.*)$`, "m"))?.[1] ?? "";

// The tamed lifespan a body gets on the server now: what is in force, not
// what is on disk.
let probes = 0;
async function inForce(name) {
  const server = fleet.servers[name];
  probes += 1;
  const rex = `rex${probes}`;
  if (!server.probed) {
    server.child.stdin.write("class Rex dino corpse=400 tamed=900\n");
    server.probed = true;
  }
  server.child.stdin.write(`spawn ${rex} Rex team=60000\nkill ${rex}\nshow ${rex}\n`);
  const shown = new RegExp(`^character ${rex} .* TamedCorpseLifespan=(\\S+) `, "m");
  await server.waitFor(shown);
  return server.stdout.match(shown)[1];
}

async function assertServers(expected, message) {
  for (const name of names) {
    const [file, lifespan] = expected(name);
    assert.equal(read(name), file, `${name}'s file: ${message}`);
    assert.equal(await inForce(name), lifespan, `${name}'s settings in force: ${message}`);
  }
}

// Every server's file, and when it was written.
const files = () => Object.fromEntries(names.map((name) => [name, [read(name), statSync(configPath(fleet.serverDir(name))).mtimeMs]]));

before(async () => {
  if (unable) {
    return;
  }
  fleet = await Fleet.start(hosts, { tool, playbookCommand, seconds: 300 });
  names = fleet.names;
  version = spawnSync(tool, ["--version"], { encoding: "utf-8" }).stdout.trim().split(" ").at(-1);
});

after(async () => {
  await fleet?.stop();
  if (packageInstalledHere) {
    const removed = spawnSync("dpkg", ["--purge", "ashgrove-config"], { encoding: "utf-8" });
    assert.equal(removed.status, 0, removed.stdout + removed.stderr);
  }
});

const ssh = { skip: unable };

test("a deploy to all hosts over SSH: every server's file and settings, and no password at -vvv", ssh, async () => {
  const result = await play(newConfig, { args: ["-vvv"] });
  assert.equal(result.code, 0, result.output);
  assertRecap(result, everywhere({ changed: 1, failed: 0 }));
  for (const name of names) {
    assert.equal(read(name, "config.json.previous"), oldConfig, name);
  }
  await assertServers(() => [newConfig, tamed.new], "deployed");
  for (const [name, password] of Object.entries(fleet.passwords)) {
    assert.ok(!result.output.includes(password), `${name}'s password is in the output`);
  }
  assert.match(result.output, /"passwords": \{\s*"SOUTH_PASSWORD": "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER"/);
  // Each host was reached over SSH with the test's key, as its user; beta's
  // deploy ran as the owner of its folders, whose file it still is.
  for (const { name, login } of fleet.ssh.hosts) {
    assert.match(fleet.ssh.log(name), new RegExp(`Accepted publickey for ${login} from 127\\.0\\.0\\.1 `), name);
    assert.match(result.stdout, new RegExp(`<${fleet.ssh.hosts.find((host) => host.name === name).address}> SSH: EXEC ssh .*-o Port=`), name);
  }
  const owner = fleet.owners.beta;
  assert.notEqual(fleet.ssh.hosts.find((host) => host.name === "beta").login, owner.name);
  assert.match(result.stdout, new RegExp(`sudo -H -S -n\\s+-u ${owner.name} `));
  assert.equal(statSync(configPath(fleet.serverDir("east"))).uid, owner.uid);
});

test("a second run changes nothing, and still reloads: a server that missed a reload takes the file", ssh, async () => {
  // north's settings in force drift from its file, which stays the same.
  fleet.servers.north.child.stdin.write('config-write {}\nrcon Ashgrove.Reload\n');
  await fleet.servers.north.waitFor(/rcon-reply id=\d+ type=0 body="Reloaded config"/);
  writeFileSync(configPath(fleet.serverDir("north")), newConfig);
  assert.equal(await inForce("north"), tamed.old);

  // One host at a time, as a rolling deploy.
  const result = await play(newConfig, { args: ["-e", "ashgrove_serial=1"] });
  assert.equal(result.code, 0, result.output);
  assertRecap(result, everywhere({ changed: 0, failed: 0 }));
  assert.equal(result.stdout.match(/^TASK \[ashgrove_config : Deploy the file/gm).length, 3, result.stdout);
  await assertServers(() => [newConfig, tamed.new], "after the second run");
});

test("--check --diff shows each server's changes and changes nothing", ssh, async () => {
  const before = files();
  const result = await play(newerConfig, { args: ["--check", "--diff"] });
  assert.equal(result.code, 0, result.output);
  // In check mode, changed says what would change.
  assertRecap(result, everywhere({ changed: 1, failed: 0 }));
  for (const name of names) {
    assert.match(result.stdout, new RegExp(`^${name}: tamedCorpseDecayTime 3600 \u2192 7200$`, "m"));
  }
  assert.deepEqual(files(), before);
  assert.doesNotMatch(result.stdout, /tamedDinosAffected/);
  await assertServers(() => [newConfig, tamed.new], "after --check");
});

test("a host whose server refuses the file fails, its server is rolled back, the others are deployed", ssh, async () => {
  // south's server reads its own folder, where the file is now broken,
  // while the inventory deploys to another: it refuses whatever comes.
  writeFileSync(configPath(fleet.serverDir("south")), broken);
  mkdirSync(dirname(configPath(fleet.serverDir("south-decoy"))), { recursive: true });
  writeFileSync(configPath(fleet.serverDir("south-decoy")), newConfig);
  const result = await play(newerConfig, { args: ["--diff"], decoy: "south" });
  assert.equal(result.code, 2, result.output);
  assertRecap(result, {
    alpha: { changed: 0, failed: 1, unreachable: 0 },
    beta: { changed: 1, failed: 0, unreachable: 0 },
    gamma: { changed: 1, failed: 0, unreachable: 0 },
  });
  assert.match(
    result.stdout,
    /^fatal: \[alpha\]: FAILED! => .*"msg": "ashgrove-config deploy exited with status 1: south: rolled-back: \[json\.exception\.parse_error\.101\] .*; its previous file is back, and reloading it again: refused \[json\.exception\.parse_error\.101\] .*; reloaded: north"/m,
  );
  for (const name of ["north", "east", "west"]) {
    assert.equal(read(name), newerConfig, name);
    assert.equal(read(name, "config.json.previous"), newConfig, name);
    assert.equal(await inForce(name), tamed.newer, name);
  }
  for (const name of ["east", "west"]) {
    assert.match(result.stdout, new RegExp(`^${name}: tamedCorpseDecayTime 3600 \u2192 7200$`, "m"));
  }
  assert.equal(read("south-decoy"), newConfig);
  assert.equal(read("south-decoy", "config.json.previous"), newConfig);
  // The refused reloads left its settings as they were.
  assert.equal(await inForce("south"), tamed.new);
  writeFileSync(configPath(fleet.serverDir("south")), newConfig);
});

test("a file the server would refuse, with ashgrove_strict one with warnings, one not checked, or a package of another version, reaches no host", ssh, async () => {
  // A package that says it is another version of the tool.
  const other = join(fleet.root, "other-package");
  mkdirSync(join(other, "DEBIAN"), { recursive: true });
  writeFileSync(join(other, "DEBIAN", "control"), "Package: ashgrove-config\nVersion: 0.9.1\nArchitecture: amd64\nMaintainer: Test <test@example.org>\nDescription: another version\n");
  const built = spawnSync("dpkg-deb", ["--build", "--root-owner-group", other, `${other}.deb`], { encoding: "utf-8" });
  assert.equal(built.status, 0, built.stderr);
  const cases = [
    {
      file: '{\n  "wildDinosAffected": "yes"\n}\n',
      args: [],
      message: /goes to no host: the server would refuse it: \S+settings\.json:2:24: \[json\.exception\.type_error\.302\] type must be boolean, but is string \(the value of \\"wildDinosAffected\\"\)/,
    },
    {
      file: '{\n  "tamedDinoAffected": true\n}\n',
      args: ["-e", "ashgrove_strict=true"],
      message: /goes to no host: ashgrove_strict is set, and it has warnings: \S+settings\.json:2:3: unknown key \\"tamedDinoAffected\\" is ignored; did you mean \\"tamedDinosAffected\\"\?/,
    },
    {
      file: newerConfig,
      args: ["-e", "ashgrove_config_controller_tool=/nonexistent/ashgrove-config"],
      message: /settings\.json could not be checked on the controller \(\/nonexistent\/ashgrove-config\): .*No such file or directory/,
    },
    {
      file: newerConfig,
      args: ["-e", `ashgrove_config_package=${other}.deb`],
      message: new RegExp(`other-package\\.deb goes to no host: it is ashgrove-config 0\\.9\\.1, and the controller has ashgrove-config ${version.replace(/\./g, "\\.")}`),
    },
    {
      file: newerConfig,
      args: ["-e", `ashgrove_config_package=${fleet.root}/vault.yml`],
      message: /vault\.yml goes to no host: it cannot be read \(dpkg-deb: error: [^)]*not a Debian format archive/,
    },
  ];
  const installed = installedBefore();
  for (const { file, args, message } of cases) {
    const before = files();
    const result = await play(file, { args });
    assert.equal(result.code, 2, result.output);
    assertRecap(result, everywhere({ changed: 0, failed: 1 }));
    for (const host of Object.keys(hosts)) {
      assert.match(result.stdout, new RegExp(`^fatal: \\[${host}\\]: FAILED! => .*${message.source}`, "m"));
    }
    assert.doesNotMatch(result.stdout, /TASK \[ashgrove_config : (Deploy the file|Read the version of ashgrove-config installed)/);
    assert.deepEqual(files(), before);
  }
  assert.equal(installedBefore(), installed);
});

test("a server folder another deploy holds is waited for, then left as it was, and named", ssh, async () => {
  // A deploy by hand, as east's owner, that holds its folder: its server
  // (a silent one) accepts and never answers, so it waits on the reload.
  const owner = fleet.owners.beta;
  const silent = createServer(() => {});
  await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
  const holding = join(fleet.root, "holding.json");
  writeFileSync(
    holding,
    JSON.stringify({
      servers: [{ name: "east", rcon: `127.0.0.1:${silent.address().port}`, passwordFile: fleet.passwordFile("east"), serverDir: fleet.serverDir("east") }],
    }),
  );
  const held = read("east");
  writeFileSync(join(fleet.root, "held.json"), held);
  const holder = fleet.execute(tool, ["deploy", join(fleet.root, "held.json"), "--cluster", holding, "--timeout", "30"], {
    ms: 40000,
    uid: owner.uid,
    gid: owner.gid,
  });
  const until = Date.now() + 10000;
  while (!/^process \d+ on /.test(read("east", "config.json.lock") ?? "") && Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  try {
    const result = await play(newConfig, { args: ["-e", "ashgrove_lock_timeout=0.5", "--limit", "beta"] });
    assert.equal(result.code, 2, result.output);
    assertRecap(result, { beta: { changed: 0, failed: 1, unreachable: 0 } });
    const host = hostname().replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    assert.match(
      result.stdout,
      new RegExp(`"msg": "ashgrove-config deploy exited with status 1: east: not-deployed: another deploy holds it \\(process \\d+ on ${host} since [^)]*\\)"`),
    );
    assert.equal(read("east"), held);
  } finally {
    holder.child.kill("SIGKILL");
    await holder;
    silent.close();
  }
});

test("a host whose tool is another version than the controller's fails with both, untouched; the others are deployed", ssh, async () => {
  // gamma's tool says it is another version, and notes whatever else it is
  // asked to do.
  const asked = join(fleet.root, "other-tool.log");
  const other = join(fleet.root, "other-tool", "ashgrove-config");
  mkdirSync(dirname(other));
  writeFileSync(other, `#!/bin/sh\necho "$*" >> ${asked}\n[ "$1" = --version ] && echo "ashgrove-config 0.9.1" && exit 0\nexit 70\n`);
  chmodSync(other, 0o755);
  const before = files();
  const result = await play(newConfig, { hostVars: { gamma: { ashgrove_config_tool: other } } });
  assert.equal(result.code, 2, result.output);
  assertRecap(result, {
    alpha: { changed: 1, failed: 0, unreachable: 0 },
    beta: { changed: 1, failed: 0, unreachable: 0 },
    gamma: { changed: 0, failed: 1, unreachable: 0 },
  });
  assert.match(
    failure(result, "gamma"),
    new RegExp(`"msg": "${other} on this host is ashgrove-config 0\\.9\\.1, the controller's is ${version.replace(/\./g, "\\.")}: nothing was deployed to this host; use one version everywhere"`),
  );
  assert.equal(readFileSync(asked, "utf-8"), "--version\n");
  assert.deepEqual(files().west, before.west);
  assert.equal(await inForce("west"), tamed.newer);
  for (const name of ["north", "south", "east"]) {
    assert.equal(read(name), newConfig, name);
  }
});

test("with ashgrove_config_package, a host without that version gets it installed; a host that has it reports no change", { skip: unable ?? (!debPackage ? "ASHGROVE_PACKAGE names no .deb" : installedBefore() ? "ashgrove-config is installed on this machine: the test installs and removes its own" : undefined) }, async () => {
  // Every host is this machine: beta installs it, as root through sudo,
  // then the others find it there. The hosts' ashgrove_config_tool is
  // one that does not exist: with a package, they run the one it installs.
  const nowhere = { ashgrove_config_tool: "/nonexistent/ashgrove-config" };
  const hostVars = Object.fromEntries(Object.keys(hosts).map((host) => [host, nowhere]));
  const package_ = ["-e", `ashgrove_config_package=${debPackage}`];
  const leftovers = () => readdirSync(tmpdir()).filter((name) => name.startsWith("ashgrove-package-"));
  const left = leftovers();

  packageInstalledHere = true;
  const first = await play(newConfig, { args: [...package_, "--limit", "beta"], hostVars });
  assert.equal(first.code, 0, first.output);
  // The deploy finds the same bytes in place: the change is the install.
  assertRecap(first, { beta: { changed: 1, failed: 0, unreachable: 0 } });
  assert.match(first.stdout, /^TASK \[ashgrove_config : Install ashgrove-config from the package\] \**\nchanged: \[beta\]$/m);
  assert.match(spawnSync("/usr/bin/ashgrove-config", ["--version"], { encoding: "utf-8" }).stdout, new RegExp(`^ashgrove-config ${version}\n$`));
  assert.equal(installedBefore(), true);
  assert.deepEqual(leftovers(), left);

  const again = await play(newerConfig, { args: package_, hostVars });
  assert.equal(again.code, 0, again.output);
  // Only the deploys change something now.
  const installTasks = again.stdout.split(/^TASK /m).filter((task) => /^\[ashgrove_config : (Copy the package to this host|Install ashgrove-config from the package)\]/.test(task));
  assert.equal(installTasks.length, 2, again.stdout);
  for (const task of installTasks) {
    assert.doesNotMatch(task, /^(changed|ok): /m, task);
  }
  // west had this file already.
  assertRecap(again, { ...everywhere({ changed: 1, failed: 0 }), gamma: { changed: 0, failed: 0, unreachable: 0 } });
  await assertServers(() => [newerConfig, tamed.newer], "deployed with the package's tool");
});

// Ansible rejects by meta/argument_specs.yml what that file can say, the role says
// the rest in the inventory's terms before the tool runs, and the tool's own
// refusal comes without its usage text: a host of each, in one run; and a
// Windows host, which is never reached, is told what to do instead.
test("a wrong variable, or a Windows host, is rejected with its reason, and touches nothing", ssh, async () => {
  const hostVars = {
    alpha: { ashgrove_timeout: "soon", ashgrove_servers: [{ name: "x", rcon: "127.0.0.1:1", passwordFile: "/x", serverdir: "/x" }] },
    beta: {
      ashgrove_servers: [
        { name: "x", rcon: "127.0.0.1:1", passwordFile: "/x", passwordEnv: "X", serverDir: "relative/x" },
        { name: "y", rcon: "127.0.0.1:1", passwordEnv: "Y", serverDir: fleet.serverDir("east") },
      ],
    },
    gamma: { ashgrove_timeout: 0 },
  };
  const extraHosts = {
    windows: { ansible_host: "127.0.0.1", ansible_port: 9, ansible_shell_type: "powershell", ashgrove_servers: [{ name: "z", rcon: "127.0.0.1:1", passwordFile: "C:/z" }] },
  };
  const before = files();
  const result = await play(newConfig, { hostVars, extraHosts });
  assert.equal(result.code, 2, result.output);
  assertRecap(result, { ...everywhere({ changed: 0, failed: 1 }), windows: { changed: 0, failed: 1, unreachable: 0 } });
  assert.match(failure(result, "windows"), /"msg": "windows is a Windows host, which runs no Python module: deploy there with ashgrove-config\.exe deploy FILE --cluster CLUSTER, from the Windows zip/);
  assert.match(failure(result, "alpha"), /argument 'ashgrove_timeout' is of type <class 'str'> and we were unable to convert to float/);
  assert.match(failure(result, "alpha"), /ashgrove_servers\.serverdir\. Supported parameters include: name, passwordEnv, passwordFile, rcon, serverDir/);
  assert.match(
    failure(result, "beta"),
    /"msg": "ashgrove_servers: x needs passwordFile or passwordEnv, one of them; ashgrove_rcon_passwords has no X for x; x's serverDir is no absolute path: relative\/x; ashgrove_rcon_passwords has no Y for y"/,
  );
  assert.match(failure(result, "gamma"), /"msg": "ashgrove-config deploy exited with status 2: [^"]*timeout[^"]*"/);
  assert.doesNotMatch(failure(result, "gamma"), /usage:/);
  assert.deepEqual(files(), before);
});

test("the example inventory: two hosts, three maps on one and one on the other, no password in it", { skip: playbookCommand ? undefined : "ASHGROVE_ANSIBLE_PLAYBOOK names no ansible-playbook" }, () => {
  const example = new URL("../../deploy/ansible/inventory.example.yml", import.meta.url).pathname;
  const env = Object.fromEntries(Object.entries(process.env).filter(([key]) => !key.startsWith("ANSIBLE_")));
  const home = mkdtempSync(join(tmpdir(), "ashgrove-ansible-inventory-"));
  const result = spawnSync(join(dirname(playbookCommand), "ansible-inventory"), ["-i", example, "--list"], {
    encoding: "utf-8",
    env: { ...env, ANSIBLE_HOME: home, ANSIBLE_CONFIG: join(home, "ansible.cfg") },
  });
  rmSync(home, { recursive: true, force: true });
  assert.equal(result.status, 0, result.stdout + result.stderr);
  const { _meta: meta, ashgrove } = JSON.parse(result.stdout);
  assert.deepEqual(
    ashgrove.hosts.map((host) => meta.hostvars[host].ashgrove_servers.length),
    [3, 1],
  );
  for (const host of ashgrove.hosts) {
    for (const server of meta.hostvars[host].ashgrove_servers) {
      assert.equal(Object.keys(server).some((key) => key === "password"), false);
    }
    for (const value of Object.values(meta.hostvars[host].ashgrove_rcon_passwords)) {
      assert.match(value, /^\{\{ vault_\w+ \}\}$/);
    }
  }
});
