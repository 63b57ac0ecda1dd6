"""Recording fakes of external tools, put first on PATH (see tests/fakebin/fake_tool)."""
import json
import os
import sys
import tempfile

FAKE_TOOL = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                         "fakebin", "fake_tool")


class FakeTools:
    def __init__(self, tools, responses=()):
        self._tmp = tempfile.TemporaryDirectory(prefix="tvc-fakebin-")
        self.bin_dir = os.path.join(self._tmp.name, "bin")
        os.mkdir(self.bin_dir)
        self.log_path = os.path.join(self._tmp.name, "calls.jsonl")
        open(self.log_path, "w").close()
        # The fake runs on the tests' own interpreter, whatever "python3" the program's PATH
        # finds first (a version manager's shim can take seconds to start on a busy machine).
        fake = os.path.join(self._tmp.name, "fake_tool")
        with open(FAKE_TOOL, encoding="utf-8") as source, open(fake, "w", encoding="utf-8") as copy:
            copy.write(f"#!{sys.executable}\n" + source.read().split("\n", 1)[1])
        os.chmod(fake, 0o755)
        for tool in tools:
            os.symlink(fake, os.path.join(self.bin_dir, tool))
        self.set_responses(responses)

    def set_responses(self, responses):
        """Replaces the rules: dicts with "tool", "args" (prefix), "stdout", "exit"..."""
        path = os.path.join(self._tmp.name, "responses.json")
        with open(path + ".new", "w", encoding="utf-8") as f:
            json.dump(list(responses), f)
        os.replace(path + ".new", path)

    def release(self, name):
        """Lets the calls held by rules with "until": name go on."""
        open(os.path.join(self._tmp.name, name), "w").close()

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["PATH"] = self.bin_dir + os.pathsep + env.get("PATH", "")
        env["FAKE_LOG"] = self.log_path
        env["FAKE_DIR"] = self._tmp.name
        return env

    def calls(self, tool=None):
        """The recorded calls, in order, as argument lists (with the tool name first)."""
        with open(self.log_path, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [[e["tool"]] + e["argv"] for e in entries if tool is None or e["tool"] == tool]

    def cleanup(self):
        self._tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()
