// Measures what a play of the Ansible role costs on the hosts of the
// Ansible test (three hosts over SSH on this machine, four development
// servers), against Ansible's own floor on the same hosts: a play of one
// `ping` task. Each is run RUNS times, interleaved, after one run of each
// that opens the connections; the medians and each play's ratio to the
// floor are printed. With ASHGROVE_PACKAGE naming the .deb, the role is
// also measured with it, on hosts that have its version (the first run
// installs it; it is removed at the end, unless it was installed before).
// Needs root, as the test does:
//
//   ASHGROVE_DEVSERVER=build/default/bin/ashgrove-devserver \
//   ASHGROVE_CONFIG=build/default/bin/ashgrove-config \
//   [ASHGROVE_PACKAGE=build/packages/ashgrove-config_VERSION_amd64.deb] \
//     node tests/node/ansible-play-cost.js [RUNS]
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { Fleet, hosts } from "./ansible-fleet.js";
import { cannotStart } from "./ssh-hosts.js";

const runs = Number(process.argv[2] ?? 7);
// Ansible runs in the fleet's folder: the tool's path must hold there too.
const tool = process.env.ASHGROVE_CONFIG && resolve(process.env.ASHGROVE_CONFIG);
const playbookCommand = process.env.ASHGROVE_ANSIBLE_PLAYBOOK ?? "/usr/bin/ansible-playbook";
const unable = cannotStart() ?? (tool && process.env.ASHGROVE_DEVSERVER ? undefined : "ASHGROVE_CONFIG and ASHGROVE_DEVSERVER must name the tool and the development server");
if (unable || !(runs > 0)) {
  console.error(`ansible-play-cost: ${unable ?? "RUNS must be a number above 0"}`);
  process.exit(2);
}

const debPackage = process.env.ASHGROVE_PACKAGE && resolve(process.env.ASHGROVE_PACKAGE);
const installed = () => spawnSync("dpkg-query", ["--show", "--showformat=${db:Status-Status}", "ashgrove-config"], { encoding: "utf-8" }).stdout === "installed";
const installedBefore = installed();
const files = ['{\n  "tamedDinosAffected": true\n}\n', '{\n  "tamedDinosAffected": false\n}\n'];

const fleet = await Fleet.start(hosts, { tool, playbookCommand, seconds: 60 + runs * 30 });
try {
  const floor = join(fleet.root, "ping.yml");
  writeFileSync(floor, "- name: Ansible's floor\n  hosts: ashgrove\n  gather_facts: false\n  tasks:\n    - name: Ping\n      ansible.builtin.ping:\n");
  let turn = 0;
  // Each play: its name, and how to run it once.
  const plays = [
    ["ping, one task (the floor)", () => fleet.play(files[0], { book: floor })],
    ["the role, the file in place already (reloads only)", () => fleet.play(files[turn % 2])],
    ["the role, a new file (writes and reloads)", () => fleet.play(files[++turn % 2])],
  ];
  if (debPackage) {
    const withPackage = ["-e", `ashgrove_config_package=${debPackage}`];
    // Every host is this machine: one installs it, while the others would
    // wait for the same package database.
    const first = await fleet.play(files[0], { args: [...withPackage, "--limit", "beta"] });
    if (first.code !== 0) {
      throw new Error(`installing ${debPackage}: ansible-playbook exited with ${first.code}\n${first.output}`);
    }
    plays.push(["the role with its package, that version installed, the file in place", () => fleet.play(files[turn % 2], { args: withPackage })]);
  }
  const times = plays.map(() => []);
  for (let round = -1; round < runs; round += 1) {
    for (const [index, [name, run]] of plays.entries()) {
      const started = process.hrtime.bigint();
      const result = await run();
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      if (result.code !== 0) {
        throw new Error(`${name}: ansible-playbook exited with ${result.code}\n${result.output}`);
      }
      if (round >= 0) {
        times[index].push(seconds);
      }
    }
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const base = median(times[0]);
  console.log(`${runs} runs of each, interleaved; median wall time of ansible-playbook, and its ratio to the floor:`);
  for (const [index, [name]] of plays.entries()) {
    const list = times[index];
    console.log(
      `  ${name}: ${median(list).toFixed(2)} s (${Math.min(...list).toFixed(2)} to ${Math.max(...list).toFixed(2)}), ${(median(list) / base).toFixed(2)} x`,
    );
  }
} finally {
  await fleet.stop();
  if (debPackage && !installedBefore && installed()) {
    spawnSync("dpkg", ["--purge", "ashgrove-config"], { stdio: "inherit" });
  }
}
