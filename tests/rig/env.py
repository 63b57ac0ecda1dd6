"""A private home for one run of the program: its own HOME, data, config, runtime and
temporary folders, so settings, logs, lock files and sockets never meet another run's."""
import os
import tempfile


class PrivateHome:
    def __init__(self, prefix="tvc-home-"):
        self._tmp = tempfile.TemporaryDirectory(prefix=prefix)
        self.root = self._tmp.name
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        self.config = os.path.join(self.root, "config")
        self.runtime = os.path.join(self.root, "runtime")
        self.tmp = os.path.join(self.root, "tmp")
        for d in (self.home, self.data, self.config, self.runtime, self.tmp):
            os.makedirs(d, mode=0o700)

    @property
    def app_data(self):
        """The program's data folder (settings.ini, the log, the lock file)."""
        return os.path.join(self.data, "tolvekcast")

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": self.config,
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.tmp,
        })
        return env

    def cleanup(self):
        self._tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()
