// A fleet for the Ansible role on this machine: hosts reached over SSH
// (ssh-hosts.js), each with its own development servers on 127.0.0.1, their
// folders and passwords, some from a real vault file; and the example
// playbook run against them. Used by the Ansible test and by the script that
// measures what a play costs.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { Server, configPath } from "./devserver.js";
import { SshHosts, makeUser, removeUser, userName } from "./ssh-hosts.js";

export const playbook = new URL("../../deploy/ansible/site.example.yml", import.meta.url).pathname;
export const sampleConfig = readFileSync(new URL("../../config/config.json", import.meta.url), "utf-8");

// The test's hosts: alpha and gamma are reached as root, beta as a user
// that becomes the owner of its server folders. A server's password is in
// a file on its host or in an encrypted vault file.
export const hosts = {
  alpha: {
    reach: "root",
    servers: [
      { name: "north", password: "file" },
      { name: "south", password: "vault" },
    ],
  },
  beta: { reach: "become", servers: [{ name: "east", password: "file" }] },
  gamma: { reach: "root", servers: [{ name: "west", password: "vault" }] },
};

export class Fleet {
  // `hosts` is { NAME: { reach, servers: [{ name, password }] } }: reach
  // "root" is a login as root; "become" a login as a user of its own that
  // becomes the user who owns the host's server folders. A server's
  // password is in a "file" on the host or in the "vault".
  static async start(hosts, { tool, playbookCommand, seconds }) {
    const fleet = new Fleet(hosts, tool, playbookCommand);
    try {
      await fleet.#start(seconds);
    } catch (error) {
      await fleet.stop();
      throw error;
    }
    return fleet;
  }

  constructor(hosts, tool, playbookCommand) {
    this.spec = hosts;
    this.tool = tool;
    this.playbookCommand = playbookCommand;
    this.names = Object.values(hosts).flatMap((host) => host.servers.map((server) => server.name));
    this.servers = {};
    this.passwords = {};
    this.users = [];
    this.owners = {};
    this.pending = new Set();
  }

  async #start(seconds) {
    // Other users reach below it: their homes, the server folders and the
    // keys sshd reads for them.
    this.root = mkdtempSync(join(tmpdir(), "ashgrove-ansible-"));
    chmodSync(this.root, 0o755);
    mkdirSync(join(this.root, "passwords"), { mode: 0o711 });
    const reach = {};
    for (const [name, host] of Object.entries(this.spec)) {
      if (host.reach === "become") {
        const login = makeUser(this.root, userName("deploy"));
        const owner = makeUser(this.root, userName("maps"));
        this.users.push(login, owner);
        this.owners[name] = owner;
        reach[name] = { login, becomes: [owner] };
      } else {
        reach[name] = "root";
      }
    }
    this.ssh = await SshHosts.start(
      this.root,
      Object.keys(this.spec).map((name) => ({ name, user: reach[name] })),
      { seconds },
    );
    writeFileSync(
      join(this.root, "ansible.cfg"),
      // One module on each host's Python through the connection's standard
      // input, not a file: a user that becomes another could not hand it
      // over otherwise.
      `[defaults]\nforks = 10\n${this.ssh.ansibleConfig}pipelining = True\n`,
    );

    const vault = [];
    for (const [hostName, host] of Object.entries(this.spec)) {
      const owner = this.owners[hostName];
      for (const { name, password } of host.servers) {
        this.passwords[name] = `${name}-${randomBytes(6).toString("hex")}`;
        const file = configPath(this.serverDir(name));
        mkdirSync(dirname(file), { recursive: true });
        writeFileSync(file, sampleConfig);
        if (password === "file") {
          writeFileSync(this.passwordFile(name), `${this.passwords[name]}\n`, { mode: 0o600 });
          if (owner) {
            chownSync(this.passwordFile(name), owner.uid, owner.gid);
          }
        } else {
          vault.push(`vault_${name}: "${this.passwords[name]}"`);
        }
        if (owner) {
          this.chownTree(this.serverDir(name), owner);
        }
        this.servers[name] = await Server.start(["--server-dir", this.serverDir(name), "--rcon-port", "0"], {
          env: { ASHGROVE_RCON_PASSWORD: this.passwords[name] },
        });
      }
    }
    writeFileSync(join(this.root, "vault.yml"), `${vault.join("\n")}\n`);
    writeFileSync(join(this.root, "vault-password"), randomBytes(12).toString("hex"), { mode: 0o600 });
    const encrypted = await this.execute(
      join(dirname(this.playbookCommand), "ansible-vault"),
      ["encrypt", "vault.yml", "--vault-password-file", "vault-password"],
      { env: this.env() },
    );
    if (encrypted.code !== 0 || !/^\$ANSIBLE_VAULT;/.test(readFileSync(join(this.root, "vault.yml"), "utf-8"))) {
      throw new Error(`ansible-vault encrypt failed:\n${encrypted.output}`);
    }
  }

  serverDir(name) {
    return join(this.root, name);
  }

  passwordFile(name) {
    return join(this.root, "passwords", name);
  }

  // The host a server is on.
  hostOf(server) {
    return Object.entries(this.spec).find(([, host]) => host.servers.some(({ name }) => name === server))[0];
  }

  // Gives DIR and everything below it to USER, as a server's folder belongs
  // to the user who runs the server.
  chownTree(dir, user) {
    const plugin = dirname(configPath(dir));
    const folders = [plugin];
    while (folders.at(-1) !== dir) {
      folders.push(dirname(folders.at(-1)));
    }
    const files = ["config.json", "config.json.previous", "config.json.lock"].map((file) => join(plugin, file));
    for (const path of [...folders, ...files.filter((file) => existsSync(file))]) {
      chownSync(path, user.uid, user.gid);
    }
  }

  // Runs a program to its end, or kills it after `ms`; resolves with its
  // status and output. The promise holds the process as `child`.
  execute(command, args, { env = {}, ms = 90000, uid, gid } = {}) {
    const child = spawn(command, args, { env: { ...process.env, ...env }, cwd: this.root, uid, gid });
    this.pending.add(child);
    const done = new Promise((resolve) => {
      let stdout = "";
      let stderr = "";
      child.stdout.on("data", (chunk) => (stdout += chunk.toString()));
      child.stderr.on("data", (chunk) => (stderr += chunk.toString()));
      const timer = setTimeout(() => child.kill("SIGKILL"), ms);
      child.on("close", (code, signal) => {
        clearTimeout(timer);
        this.pending.delete(child);
        resolve({ code, signal, stdout, stderr, output: stdout + stderr });
      });
    });
    return Object.assign(done, { child });
  }

  // Ansible on its own: no configuration, temporary files or colours from
  // the caller.
  env() {
    return {
      ...Object.fromEntries(Object.entries(process.env).filter(([key]) => !key.startsWith("ANSIBLE_"))),
      ANSIBLE_CONFIG: join(this.root, "ansible.cfg"),
      ANSIBLE_HOME: join(this.root, "ansible-home"),
      ANSIBLE_LOCAL_TEMP: join(this.root, "ansible-local"),
      ANSIBLE_NOCOLOR: "1",
      ANSIBLE_RETRY_FILES_ENABLED: "0",
    };
  }

  // The inventory, over SSH; `decoy` deploys that server to another folder
  // than its own, `hostVars` adds to or replaces some hosts' variables, and
  // `extraHosts` are hosts of the inventory that the fleet does not have.
  inventory({ decoy, hostVars = {}, extraHosts = {} } = {}) {
    const host = (hostName, { servers }) => {
      const reached = this.ssh.hosts.find((one) => one.name === hostName);
      const owner = this.owners[hostName];
      return {
        ...this.ssh.connection(reached),
        ...(owner
          ? { ansible_become: true, ansible_become_user: owner.name }
          : { ansible_remote_tmp: join(this.root, "remote-tmp") }),
        ashgrove_servers: servers.map(({ name, password }) => ({
          name,
          rcon: `127.0.0.1:${this.servers[name].port}`,
          ...(password === "file" ? { passwordFile: this.passwordFile(name) } : { passwordEnv: `${name.toUpperCase()}_PASSWORD` }),
          serverDir: this.serverDir(name === decoy ? `${name}-decoy` : name),
        })),
        ashgrove_rcon_passwords: Object.fromEntries(
          servers.filter(({ password }) => password === "vault").map(({ name }) => [`${name.toUpperCase()}_PASSWORD`, `{{ vault_${name} }}`]),
        ),
        ...hostVars[hostName],
      };
    };
    const file = join(this.root, "inventory.json");
    writeFileSync(
      file,
      JSON.stringify({
        all: {
          vars: {
            ansible_python_interpreter: "/usr/bin/python3",
            ashgrove_config_tool: this.tool,
            ashgrove_config_controller_tool: this.tool,
          },
          children: {
            ashgrove: { hosts: { ...Object.fromEntries(Object.entries(this.spec).map(([name, spec]) => [name, host(name, spec)])), ...extraHosts } },
          },
        },
      }),
    );
    return file;
  }

  // ansible-playbook with PLAYBOOK (the example's by default), the vault
  // and FILE as the settings file.
  play(file, { args = [], decoy, hostVars, extraHosts, book = playbook } = {}) {
    const source = join(this.root, "settings.json");
    writeFileSync(source, file);
    return this.execute(
      this.playbookCommand,
      ["-i", this.inventory({ decoy, hostVars, extraHosts }), book, "-e", `ashgrove_config_src=${source}`, "-e", "@vault.yml", "--vault-password-file", "vault-password", ...args],
      { env: this.env() },
    );
  }

  async stop() {
    for (const child of this.pending) {
      child.kill("SIGKILL");
    }
    for (const server of Object.values(this.servers)) {
      await server.stop();
    }
    await this.ssh?.stop();
    for (const user of this.users) {
      await removeUser(user);
    }
    if (this.root) {
      rmSync(this.root, { recursive: true, force: true });
    }
  }
}

// The recap, as { host: { ok, changed, failed, ... } }.
export function recap(result) {
  const lines = result.stdout.split("PLAY RECAP").at(-1).split("\n");
  const found = {};
  for (const line of lines) {
    const match = line.match(/^(\S+)\s+:\s+(.*\S)\s*$/);
    if (match) {
      found[match[1]] = Object.fromEntries(match[2].split(/\s+/).map((pair) => pair.split("=")).map(([k, v]) => [k, Number(v)]));
    }
  }
  return found;
}
