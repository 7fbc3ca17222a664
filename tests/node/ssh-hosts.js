// Hosts that Ansible reaches over real SSH, all on this machine: one sshd
// (Debian's openssh-server) per host, each on its own loopback address
// (127.0.0.2, 127.0.0.3, ...) with a host key made for it, all taking one
// client key made for the run and nothing else: no password, no other key,
// no other user. A host is reached as root, or as a user made for the run
// that may become another user made for the run (with sudo, without a
// password) and root. Each sshd ends by itself after `seconds`, whatever
// happens to the program that started it; `stop` ends them all sooner and
// removes the users.
//
// Only root can do this: sshd serves other users only as root, and only
// root makes users. `cannotStart` says why not, or nothing.
import { spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";

export const sshd = ["/usr/sbin/sshd", "/usr/bin/sshd"].find((path) => existsSync(path));

export function cannotStart() {
  if (process.getuid?.() !== 0) {
    return "the SSH hosts need root (sshd serves other users only as root, and they are made for the run)";
  }
  const missing = [
    [sshd, "sshd (Debian package openssh-server)"],
    [which("ssh-keygen"), "ssh-keygen (Debian package openssh-client)"],
    [which("sudo"), "sudo (Debian package sudo)"],
    [which("useradd"), "useradd (Debian package passwd)"],
  ].filter(([found]) => !found);
  return missing.length ? `not found: ${missing.map(([, what]) => what).join(", ")}` : undefined;
}

function which(command) {
  const found = spawnSync("sh", ["-c", `command -v ${command}`], { encoding: "utf-8" });
  return found.status === 0 ? found.stdout.trim() : undefined;
}

function check(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: "utf-8", ...options });
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(" ")}: status ${result.status}\n${result.stdout}${result.stderr}`);
  }
  return result.stdout;
}

// A user made for the run: `login` (reached over SSH) or `owner` (whom a
// login becomes). Its home is below the run's folder; its password is none
// that can be typed, and unlike a locked account's, lets it log in with a
// key.
export function makeUser(folder, name) {
  const home = join(folder, "home", name);
  mkdirSync(join(folder, "home"), { recursive: true, mode: 0o755 });
  check("useradd", ["--create-home", "--home-dir", home, "--shell", "/bin/sh", "--password", "*", name]);
  return { name, home, uid: Number(check("id", ["-u", name]).trim()), gid: Number(check("id", ["-g", name]).trim()) };
}

// Removes a user that makeUser made, with its home, once nothing runs as it
// any more (its last SSH session may take a moment to end).
export async function removeUser(user) {
  for (let attempt = 0; attempt < 50; attempt += 1) {
    if (spawnSync("userdel", ["--remove", user.name]).status === 0 || !existsSync(user.home)) {
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`user ${user.name} could not be removed`);
}

async function freePort(address) {
  const server = createServer();
  await new Promise((resolve, reject) => server.once("error", reject).listen(0, address, resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export class SshHosts {
  // `hosts` are [{ name, user }]: user "root", or { login, becomes: [user,
  // ...] } of users that makeUser made. The hosts take addresses 127.0.0.2
  // on, in order.
  static async start(folder, hosts, { seconds }) {
    const fleet = new SshHosts(folder);
    try {
      await fleet.#start(hosts, seconds);
    } catch (error) {
      await fleet.stop();
      throw error;
    }
    return fleet;
  }

  constructor(folder) {
    this.folder = join(folder, "ssh");
    // Ansible keeps one connection to each host open between its tasks and
    // plays (ssh's ControlPersist); named so that `stop` can close them.
    this.controlDir = join(folder, "ssh-control");
    this.key = join(this.folder, "client-key");
    this.knownHosts = join(this.folder, "known_hosts");
    this.hosts = [];
    this.sudoers = [];
    this.servers = [];
  }

  async #start(hosts, seconds) {
    // Every login reads the keys it takes from here.
    mkdirSync(this.folder, { recursive: true, mode: 0o755 });
    chmodSync(this.folder, 0o755);
    check("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", "ashgrove-test-client", "-f", this.key]);
    const authorized = join(this.folder, "authorized_keys");
    writeFileSync(authorized, readFileSync(`${this.key}.pub`), { mode: 0o644 });
    // sshd keeps what it drops privileges into here; Debian makes it when
    // the service starts, which the tests never do.
    mkdirSync("/run/sshd", { recursive: true, mode: 0o755 });

    const known = [];
    for (const [index, { name, user }] of hosts.entries()) {
      const address = `127.0.0.${index + 2}`;
      const dir = join(this.folder, name);
      mkdirSync(dir, { mode: 0o755 });
      const hostKey = join(dir, "host-key");
      check("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", name, "-f", hostKey]);
      const login = user === "root" ? "root" : user.login.name;
      if (user !== "root") {
        const file = `/etc/sudoers.d/${login}`;
        const targets = ["root", ...user.becomes.map((other) => other.name)].join(", ");
        writeFileSync(file, `${login} ALL=(${targets}) NOPASSWD: ALL\n`, { mode: 0o440 });
        this.sudoers.push(file);
      }
      const { port, child } = await this.#serve(dir, address, hostKey, authorized, login, seconds);
      this.servers.push(child);
      known.push(`[${address}]:${port} ${readFileSync(`${hostKey}.pub`, "utf-8").split(" ").slice(0, 2).join(" ")}`);
      this.hosts.push({ name, address, port, login, user });
    }
    writeFileSync(this.knownHosts, `${known.join("\n")}\n`, { mode: 0o644 });
  }

  // One sshd on ADDRESS, in the foreground so that it is ours to stop, and
  // under `timeout` so that it stops by itself. A port taken meanwhile by
  // another program is tried again with another.
  async #serve(dir, address, hostKey, authorized, login, seconds) {
    for (let attempt = 0; ; attempt += 1) {
      const port = await freePort(address);
      const config = join(dir, "sshd_config");
      writeFileSync(
        config,
        [
          `ListenAddress ${address}:${port}`,
          `HostKey ${hostKey}`,
          "PidFile none",
          `AuthorizedKeysFile ${authorized}`,
          // The keys live in the run's folder, below /tmp, which every user may
          // write: sshd's check of the path's owners would refuse them.
          "StrictModes no",
          "UsePAM no",
          "PubkeyAuthentication yes",
          "AuthenticationMethods publickey",
          "PasswordAuthentication no",
          "KbdInteractiveAuthentication no",
          "PermitRootLogin prohibit-password",
          `AllowUsers ${login}`,
          "UseDNS no",
          "LoginGraceTime 20",
          "MaxStartups 40:30:80",
          "MaxSessions 40",
          "Subsystem sftp internal-sftp",
          "LogLevel INFO",
          "",
        ].join("\n"),
      );
      const child = spawn("timeout", ["--kill-after=5", String(seconds), sshd, "-D", "-e", "-f", config], {
        stdio: ["ignore", "ignore", "pipe"],
      });
      let said = "";
      child.stderr.on("data", (chunk) => {
        said = (said + chunk.toString()).slice(-8192);
      });
      const started = await new Promise((resolve) => {
        const timer = setTimeout(() => resolve(false), 10000);
        const watch = setInterval(() => {
          if (/Server listening on/.test(said)) {
            clearInterval(watch);
            clearTimeout(timer);
            resolve(true);
          }
        }, 10);
        child.once("close", () => {
          clearInterval(watch);
          clearTimeout(timer);
          resolve(false);
        });
      });
      if (started) {
        child.said = () => said;
        return { port, child };
      }
      child.kill("SIGKILL");
      if (!/Address already in use/.test(said) || attempt >= 3) {
        throw new Error(`sshd on ${address}:${port} did not start:\n${said}`);
      }
    }
  }

  // The inventory variables that reach HOST: its address and port, the
  // user, the client key, and this run's known hosts only.
  connection(host) {
    return {
      ansible_host: host.address,
      ansible_port: host.port,
      ansible_user: host.login,
      ansible_ssh_private_key_file: this.key,
      ansible_ssh_common_args: [
        "-F /dev/null",
        `-o UserKnownHostsFile=${this.knownHosts}`,
        "-o GlobalKnownHostsFile=/dev/null",
        "-o StrictHostKeyChecking=yes",
        "-o IdentitiesOnly=yes",
        "-o BatchMode=yes",
      ].join(" "),
    };
  }

  // What sshd said on each host: its logins, and refusals.
  log(name) {
    return this.servers[this.hosts.findIndex((host) => host.name === name)]?.said?.() ?? "";
  }

  // The ansible.cfg lines that keep the connections where `stop` finds
  // them.
  get ansibleConfig() {
    return `[ssh_connection]\ncontrol_path_dir = ${this.controlDir}\ncontrol_path = %(directory)s/%%h-%%p-%%r\n`;
  }

  async stop() {
    // Ansible's connections first: their sessions are the hosts' sshd's
    // children, which outlive the sshd that listens.
    for (const host of this.hosts) {
      const socket = join(this.controlDir, `${host.address}-${host.port}-${host.login}`);
      if (existsSync(socket)) {
        spawnSync("ssh", ["-F", "/dev/null", "-o", `ControlPath=${socket}`, "-O", "exit", "-p", String(host.port), `${host.login}@${host.address}`], {
          stdio: "ignore",
          timeout: 10000,
        });
      }
    }
    await Promise.all(
      this.servers.map(
        (child) =>
          new Promise((resolve) => {
            if (child.exitCode !== null || child.signalCode !== null) {
              resolve();
              return;
            }
            child.once("close", resolve);
            child.kill("SIGTERM");
          }),
      ),
    );
    this.servers = [];
    for (const file of this.sudoers) {
      rmSync(file, { force: true });
    }
    this.sudoers = [];
  }
}

// A name for a user made for this run: short, and unlike any other's.
export const userName = (what) => `ag${what}${randomBytes(3).toString("hex")}`;
