"""What the fleet's end-to-end tests share: simulated projectors, Debian's
serial-device server, orvel-fleet itself, and waiting with a bound.

Every process is started through a Rig, which ends each of them (by its own
process id) when the test leaves its `with` block, however it leaves it.
Everything listens on loopback only.
"""

import json
import os
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    """A loopback TCP port that nobody listens on at this moment."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(what, predicate, timeout, interval=0.2):
    """The predicate's first true value within `timeout` seconds; a Failure naming `what` otherwise."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except (OSError, ValueError, KeyError, Failure) as error:
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last: {last_error})" if last_error else ""
            raise Failure(f"not within {timeout} s: {what}{detail}")
        time.sleep(interval)


def http_get(url, timeout=5.0):
    """(status, headers, body) of a GET; an HTTP error status is returned, not raised."""
    try:
        with urllib.request.urlopen(url, timeout=timeout) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def parse_metrics(text):
    """{(name, frozenset(labels.items())): value} from the text format (the simple cases the exporter writes)."""
    samples = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        head, _, value = line.rpartition(" ")
        name, _, rest = head.partition("{")
        labels = {}
        rest = rest.rstrip("}")
        while rest:
            key, _, rest = rest.partition('="')
            raw = []
            i = 0
            while rest[i] != '"':
                if rest[i] == "\\":
                    raw.append({"n": "\n", "\\": "\\", '"': '"'}[rest[i + 1]])
                    i += 2
                else:
                    raw.append(rest[i])
                    i += 1
            labels[key.lstrip(",")] = "".join(raw)
            rest = rest[i + 1:].lstrip(",")
        samples[(name, frozenset(labels.items()))] = float(value)
    return samples


def sample(samples, name, **labels):
    return samples.get((name, frozenset(labels.items())))


class LineReader:
    """Lines from a child's standard output, each awaited with a bound."""

    def __init__(self, stream):
        self._fd = stream.fileno()
        os.set_blocking(self._fd, False)
        self._buffer = b""
        self._selector = selectors.DefaultSelector()
        self._selector.register(self._fd, selectors.EVENT_READ)

    def readline(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not self._selector.select(left):
                raise Failure(f"no line within {timeout} s (so far: {self._buffer!r})")
            chunk = os.read(self._fd, 65536)
            if not chunk:
                raise Failure(f"the program ended its output (so far: {self._buffer!r})")
            self._buffer += chunk
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line.decode("utf-8", "replace")


class Simulator:
    """orvel-projector-sim playing `units` projectors, on loopback ports or pseudo-terminals."""

    def __init__(self, rig, units, listen=True, faults=(), options=()):
        arguments = [rig.programs["sim"], "--units", str(units), "--control", "-"]
        if listen:
            arguments += ["--listen", "127.0.0.1:0"]
        for rule in faults:
            arguments += ["--unit-fault", rule]
        arguments += list(options)
        self.process = rig.start(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self._lines = LineReader(self.process.stdout)
        self.addresses = [self._lines.readline(10) for _ in range(units)]

    def control(self, rule):
        """Applies a rule at run time (as "2:silent") and waits for the simulator to say it did."""
        self.process.stdin.write((rule + "\n").encode())
        self.process.stdin.flush()
        while True:
            line = self._lines.readline(10)
            if line == "set " + rule:
                return


class Ser2Net:
    """Debian's serial-device server with an RFC 2217 port in front of one serial device."""

    def __init__(self, rig, device):
        self.port = free_port()
        config = os.path.join(rig.directory, f"ser2net-{self.port}.yaml")
        with open(config, "w") as out:
            out.write(f"connection: &rfc2217\n"
                      f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{self.port}\n"
                      f"  connector: serialdev,{device},1200e71,local\n"
                      f"  options:\n"
                      f"    kickolduser: true\n"
                      f"    mdns: false\n")
        # It says little worth reading, and that on every start ("Unable to start mdns").
        rig.start([rig.programs["ser2net"], "-n", "-c", config, "-P", config + ".pid"],
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("ser2net listening", lambda: _listening(self.port), 10)
        self.address = f"rfc2217://127.0.0.1:{self.port}"


def _listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def yaml_text(value):
    """A YAML double-quoted scalar (JSON's string syntax is a subset of it)."""
    return json.dumps(value)


class Fleet:
    """orvel-fleet serving on a loopback port, from a configuration written for the test."""

    def __init__(self, rig, units, poll, name="fleet.yaml"):
        self.rig = rig
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.config = os.path.join(rig.directory, name)
        lines = [f"listen: 127.0.0.1:{self.port}", "poll:"]
        lines += [f"  {key}: {value}" for key, value in poll.items()]
        lines.append("units:")
        for unit in units:
            lines.append(f"  - id: {unit['id']}")
            for key in ("port", "building", "room", "rated_lamp_hours", "hold"):
                if key in unit:
                    value = unit[key]
                    if isinstance(value, bool):
                        value = "true" if value else "false"
                    elif isinstance(value, str):
                        value = yaml_text(value)
                    lines.append(f"    {key}: {value}")
        with open(self.config, "w") as out:
            out.write("\n".join(lines) + "\n")
        self.process = None

    def start(self):
        log = os.path.join(self.rig.directory, "fleet.log")
        self.rig.logs.append(log)
        with open(log, "ab") as out:
            self.process = self.rig.start([self.rig.programs["fleet"], "--config", self.config],
                                          stdout=out, stderr=subprocess.STDOUT)
        wait_for("orvel-fleet healthy", lambda: http_get(self.url + "/-/healthy", 1)[0] == 200, 15)

    def stop(self):
        """Ends it with SIGTERM, which it must take as the end of its work: exit status 0 (under the
        sanitizers, also no leak and no fault on the way out)."""
        status = self.rig.end(self.process, grace=20)
        check(status == 0, f"orvel-fleet ended with exit status {status} after SIGTERM")

    def metrics(self):
        status, _, body = http_get(self.url + "/metrics")
        check(status == 200, f"/metrics answered {status}")
        return body.decode("utf-8")

    def once(self):
        """(exit status, standard output) of orvel-fleet --once on the same configuration."""
        result = subprocess.run([self.rig.programs["fleet"], "--config", self.config, "--once"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.rig.env,
                                timeout=60)
        return result.returncode, result.stdout.decode("utf-8")


class Rig:
    """The test's temporary folder and every process it starts, ended when the test leaves."""

    def __init__(self, programs):
        self.programs = programs
        self._temporary = tempfile.TemporaryDirectory(prefix="orvel-fleet-test-")
        self.directory = self._temporary.name
        self._processes = []
        self.logs = []  # shown when the test fails
        # A settings store and a runtime folder of the test's own: the user's are never touched.
        self.env = dict(os.environ)
        for variable in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "HOME"):
            path = os.path.join(self.directory, variable.lower())
            os.makedirs(path, mode=0o700)
            self.env[variable] = path
        self.env.pop("http_proxy", None)
        self.env.pop("HTTP_PROXY", None)
        self.env.pop("all_proxy", None)
        self.env.pop("ALL_PROXY", None)
        # urllib in this process too: loopback never goes through a proxy.
        os.environ["no_proxy"] = "127.0.0.1,localhost,::1"

    def start(self, arguments, **options):
        options.setdefault("env", self.env)
        options.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(arguments, **options)
        self._processes.append(process)
        return process

    @staticmethod
    def end(process, grace=5.0):
        """Ends one process this rig started: SIGTERM, then SIGKILL after `grace` seconds."""
        if process.poll() is not None:
            return process.returncode
        process.send_signal(signal.SIGTERM)
        try:
            return process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            return process.wait(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for process in reversed(self._processes):
            self.end(process)
            for stream in (process.stdin, process.stdout, process.stderr):
                if stream:
                    stream.close()
        self._temporary.cleanup()
        return False


def programs_from_arguments(names):
    """{name: path} from name=path arguments, each required."""
    programs = {}
    for argument in sys.argv[1:]:
        name, _, path = argument.partition("=")
        programs[name] = path
    missing = [name for name in names if not programs.get(name)]
    if missing:
        print(f"usage: {sys.argv[0]} " + " ".join(f"{n}=PATH" for n in names), file=sys.stderr)
        sys.exit(2)
    return programs


SKIPPED = 77  # CTest's SKIP_RETURN_CODE for these tests


def simulator_plays_many(program):
    """Whether this simulator plays many units and takes changes at run time."""
    result = subprocess.run([program, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    text = result.stdout.decode("utf-8", "replace")
    return "--units" in text and "--control" in text and "--unit-fault" in text


def run(test, names):
    """Runs test(rig) and turns a Failure into a message and exit status 1."""
    programs = programs_from_arguments(names)
    if "sim" in programs and not simulator_plays_many(programs["sim"]):
        print("SKIP: this orvel-projector-sim has no --units, --unit-fault and --control")
        sys.exit(SKIPPED)
    with Rig(programs) as rig:
        try:
            test(rig)
        except Failure as failure:
            for log in rig.logs:
                try:
                    with open(log, "rb") as text:
                        tail = text.read()[-4000:].decode("utf-8", "replace")
                except OSError:
                    continue
                print(f"--- the end of {os.path.basename(log)}:\n{tail}", file=sys.stderr)
            print(f"FAIL: {failure}", file=sys.stderr)
            sys.exit(1)
    print("PASS")
