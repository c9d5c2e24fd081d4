"""A systemd user manager of a test's own: `systemd --user` in a private
mount and PID namespace (unshare), with its own runtime, home and unit
folders under the test's temporary folder. /run is a fresh tmpfs there that
claims a booted systemd, which a user manager insists on; nothing of the
machine's own managers is reached. Ending the namespace's first process ends
everything the manager started."""
import os
import shutil
import socket
import subprocess

MANAGER = "/usr/lib/systemd/systemd"
WAIT = 30.0


def unavailable():
    """Why a manager of our own cannot run here, or None."""
    if os.geteuid() != 0:
        return "making a mount namespace needs root"
    for tool in (MANAGER, shutil.which("systemctl"), shutil.which("unshare"), shutil.which("nsenter")):
        if not tool or not os.access(tool, os.X_OK):
            return "systemd (systemd --user, systemctl), unshare or nsenter is not installed"
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return "no mount and PID namespace can be made here: " + probe.stderr.strip()
    return None


class UserManager:
    def __init__(self, folder):
        self.runtime_dir = os.path.join(folder, "runtime")
        self.home = os.path.join(folder, "home")
        os.mkdir(self.runtime_dir, 0o700)
        os.mkdir(self.home, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # The manager says READY=1 on NOTIFY_SOCKET once it takes requests.
        notify_path = os.path.join(folder, "manager-notify")
        self._output = None
        self._notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self._notify.bind(notify_path)
        self._notify.settimeout(WAIT)
        self.process = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--mount-proc", "--kill-child",
             "sh", "-c", "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && "
             "%s --user --log-target=console & wait" % MANAGER],
            env=dict(self.env, NOTIFY_SOCKET=notify_path), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            while b"READY=1" not in self._notify.recv(4096).split(b"\n"):
                pass
        except OSError:
            self.close()
            raise

    def inside(self, *command):
        """Runs `command` in the namespace, where process ids are the
        manager's and /proc shows them."""
        with open("/proc/%d/task/%d/children" % (self.process.pid, self.process.pid)) as children:
            first = children.read().split()[0]
        return subprocess.run(["nsenter", "--target", first, "--mount", "--pid", "--"] + list(command), env=self.env,
                              capture_output=True, text=True, timeout=WAIT)

    def systemctl(self, *args):
        """systemctl --user, from inside: the manager drops clients whose
        process it cannot see."""
        return self.inside("systemctl", "--user", *args)

    def show(self, unit, *properties):
        run = self.systemctl("show", unit, "-p", ",".join(properties))
        return dict(line.split("=", 1) for line in run.stdout.splitlines() if "=" in line)

    def close(self):
        """Ends the namespace and with it the manager and its services; the
        manager's own output, for a failing test's message."""
        if self._output is None:
            self._notify.close()
            if self.process.poll() is None:
                # unshare ignores SIGTERM while it waits; its end takes the
                # whole namespace (--kill-child) with it.
                self.process.kill()
            self._output, _ = self.process.communicate(timeout=WAIT)
        return self._output
