"""A private home for one run of the program: its own HOME, data, config, runtime and
temporary folders, so settings, logs, lock files and sockets never meet another run's."""
import os
import tempfile

# A user's font settings as a desktop writes them (shared with the unit tests' font runs).
DESKTOP_SANS_CONF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testutil",
                                 "desktopsans.conf.in")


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

    def set_desktop_sans(self, family):
        """Makes family the sans-serif of programs run in this home (a fontconfig user file),
        as choosing it in a desktop's font settings does."""
        with open(DESKTOP_SANS_CONF, encoding="utf-8") as f:
            conf = f.read().replace("@TVC_DESKTOP_SANS@", family)
        folder = os.path.join(self.config, "fontconfig")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "fonts.conf"), "w", encoding="utf-8") as f:
            f.write(conf)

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
