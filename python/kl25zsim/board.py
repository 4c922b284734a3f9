"""The Board class: one simulator process and the line protocol of its --driver option."""
import os
import subprocess

PROMPT = b"CMD> "
_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class BoardError(Exception):
    """The simulator refused a command, did not answer, or never showed what was awaited."""


def _program(emu):
    name = "kl25z-emu" if emu else "kl25z-sim"
    env = os.environ.get("KL25Z_EMU" if emu else "KL25Z_SIM")
    if env:
        return env
    build = os.environ.get("KL25Z_BUILD", os.path.join(_ROOT, "build", "host"))
    return os.path.join(build, name)


class Board:
    """The simulated board with its console under the script's control.

    card, card_type, rtc_state: as --card, --card-type, --rtc-state. emu: run the firmware built
    for the board on the emulated chip (kl25z-emu) instead of kl25z-sim. args: more options.
    program: the simulator to run (default: $KL25Z_SIM or $KL25Z_EMU, else build/host).
    The board starts up and runs until its first prompt and settle_ms more (the card mounts);
    what it printed meanwhile is in .startup."""

    def __init__(self, card=None, card_type=None, rtc_state=None, emu=False, args=(), program=None,
                 settle_ms=1000, timeout_ms=60000, prompt=PROMPT):
        cmd = [program or _program(emu), "--driver"]
        if card is not None:
            cmd += ["--card", str(card)]
        if card_type is not None:
            cmd += ["--card-type", card_type]
        if rtc_state is not None:
            cmd += ["--rtc-state", str(rtc_state)]
        cmd += list(args)
        self.prompt = prompt
        self.timeout_ms = timeout_ms
        self._time_ns = 0
        self._status = None
        self._proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.startup = self._until(prompt) + self.wait(settle_ms)
        except BaseException:
            self.close()
            raise

    # ---- the protocol -----------------------------------------------------------------------
    def _ask(self, line):
        if self._proc.poll() is not None:
            raise BoardError("the simulator has ended (status %d): %s" % (self._proc.returncode, self.stderr()))
        try:
            self._proc.stdin.write(line.encode() + b"\n")
            self._proc.stdin.flush()
        except BrokenPipeError:
            pass
        reply = self._proc.stdout.readline().decode().split()
        if len(reply) < 3:
            raise BoardError("no answer to %r (status %s): %s" % (line, self._proc.wait(), self.stderr()))
        status, t, out = reply[0], int(reply[1]), reply[2]
        self._time_ns = t
        data = b"" if out == "-" else bytes.fromhex(out)
        if status == "error":
            raise BoardError("%s: %s" % (line, " ".join(reply[3:])))
        return status, data, reply[3:]

    def _until(self, pattern, ms=None):
        status, data, _ = self._ask("until %d %s" % (ms or self.timeout_ms, pattern.hex()))
        if status != "ok":
            raise BoardError("no %r within %d ms of virtual time; the board sent %r" % (pattern, ms or self.timeout_ms, data))
        return data

    # ---- what a test uses -------------------------------------------------------------------
    def send(self, data):
        """Bytes for the console (nothing runs until the next call that lets time pass)."""
        self._ask("send " + (data.encode() if isinstance(data, str) else data).hex())

    def command(self, line):
        """Types line and Enter; returns what the board answers up to its next prompt."""
        self.send(line + "\r")
        out = self._until(self.prompt)
        return out[:-len(self.prompt)].decode("latin-1")

    def wait(self, ms):
        """Lets ms milliseconds of virtual time pass; returns what the board sent meanwhile."""
        return self._ask("run %d" % ms)[1]

    def card_out(self):
        self._ask("card out")

    def card_in(self):
        self._ask("card in")

    def leds(self):
        """{LED name: lit} for LEDR (heartbeat), LEDG (shell), SD_RedLed, SD_GreenLed."""
        fields = self._ask("leds")[2]
        return {k: v == "1" for k, v in (f.split("=") for f in fields)}

    def time_ms(self):
        """The board's virtual time in milliseconds."""
        return self._time_ns / 1e6

    def stderr(self):
        """The simulator's own messages so far (complete once it has ended)."""
        if self._status is not None:
            return self._err
        if self._proc.poll() is None:
            return ""
        return self._proc.stderr.read().decode(errors="replace")

    def close(self):
        """Ends the run (battery file saved, image unlocked); returns the exit status."""
        if self._status is None:
            try:
                self._proc.stdin.write(b"quit\n")
                self._proc.stdin.close()
            except (BrokenPipeError, ValueError):
                pass
            try:
                self._status = self._proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._status = self._proc.wait()
            self._err = self._proc.stderr.read().decode(errors="replace")
            self._proc.stdout.close()
            self._proc.stderr.close()
        return self._status

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def format_card(path, mib=16, program=None):
    """A fresh card image (as --format writes it); an existing file is replaced."""
    if os.path.exists(path):
        os.unlink(path)
    subprocess.run([program or _program(False), "--format", str(path), "--size", str(mib)], check=True,
                   stdout=subprocess.DEVNULL)
