#!/usr/bin/python3
"""Checks what `cmake --install` and the Debian package put on a machine.

    test_packaging.py BUILD_DIR VERSION CMAKE CPACK [unittest options]

BUILD_DIR is a finished build. The installed tree goes to a temporary
prefix; the package is built with `cpack -G DEB` into a temporary folder and
installed into a throwaway root made here (a folder holding just a shell,
setcap and their libraries, with a dpkg database of its own), never into
this machine. Nothing here runs the ferrolink executable; the user tools run
only with --help, which touches no network. The systemd unit is checked with
`systemd-analyze verify` and rated with `systemd-analyze security`, whose
score is printed; neither starts it.
"""

from __future__ import annotations

import configparser
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

BUILD_DIR = VERSION = CMAKE = CPACK = ""

# Everything installed apart from the icons, relative to the prefix.
FIXED_FILES = {
    "bin/ferrolink",
    "share/applications/ferrolink.desktop",
    "share/man/man1/ferrolink.1.gz",
    "share/ferrolink/60-ferrolink-rmem.conf",
    # the service, and its drop-in for TCP port 50
    "lib/systemd/system/ferrolink.service",
    "share/ferrolink/ferrolink-port-50.conf",
    # the user tools from tools/: links in bin/ to the tools beside their wire module
    "bin/ferrolink-hiqsdr-sim",
    "bin/ferrolink-sdrip-probe",
    "share/ferrolink/tools/hiqsdr-sim",
    "share/ferrolink/tools/sdrip-probe",
    "share/ferrolink/tools/ferrolink_wire.py",
}
TOOLS = {"bin/ferrolink-hiqsdr-sim": "hiqsdr-sim", "bin/ferrolink-sdrip-probe": "sdrip-probe"}
ICON_DIR = re.compile(r"share/icons/hicolor/(\d+)x(\d+)/apps/ferrolink\.png")
METAINFO = re.compile(r"share/metainfo/([^/]+)\.metainfo\.xml")
REQUIRED_ICON_SIZES = {16, 32, 48}
MAN_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "LOG", "ADDRESSES AND PORTS", "PRIVILEGES",
                "SERVICE", "RECEIVE BUFFER", "SIGNALS", "EXIT STATUS", "FILES", "EXAMPLES"]
RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024  # what the radio data socket asks for
UNIT = "lib/systemd/system/ferrolink.service"
PORT_50_DROP_IN = "share/ferrolink/ferrolink-port-50.conf"
# The highest exposure `systemd-analyze security` may give the unit, in its
# tenths (its scale runs to 10.0).
UNIT_EXPOSURE_LIMIT = 15


def run(*command: str, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)


def files_under(root: str) -> set[str]:
    return {os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs}


def png_size(path: str) -> tuple[int, int, int]:
    """Width, height and colour type from a PNG's header chunk."""
    with open(path, "rb") as f:
        head = f.read(26)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG file")
    width, height = struct.unpack(">II", head[16:24])
    return width, height, head[25]


def man_text(path: str) -> tuple[str, str]:
    """The manual page as plain text, and what man and groff warned about."""
    env = dict(os.environ, MANWIDTH="80", MANROFFSEQ="", LC_ALL="C.UTF-8")
    warned = run("man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path, env=env)
    shown = run("man", "-E", "UTF-8", "-l", "-P", "cat", path, env=env)
    return re.sub(".\b", "", shown.stdout), warned.stderr + shown.stderr


def check_tools_run(test: unittest.TestCase, root: str) -> None:
    """Runs each user tool under `root` with --help, from a folder of its own and
    without PYTHONPATH: it must find its wire module there and leave no file behind."""
    before = files_under(root)
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    with tempfile.TemporaryDirectory(prefix="ferrolink-tool-cwd-") as elsewhere:
        for program, name in TOOLS.items():
            with test.subTest(program):
                done = run(os.path.join(root, program), "--help", cwd=elsewhere, env=env)
                test.assertEqual(done.returncode, 0, done.stderr)
                test.assertTrue(done.stdout.startswith(f"usage: {name} "), done.stdout)
    test.assertEqual(files_under(root) - before, set(), "left behind by running the tools")


def unit_settings(path: str) -> list[tuple[str, str, str]]:
    """(section, key, value) of each setting of a unit file, in order; a key
    may come more than once (an empty value resets it)."""
    settings, section = [], ""
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, _, value = line.partition("=")
            settings.append((section, key.strip(), value.strip()))
    return settings


def setting(settings: list[tuple[str, str, str]], key: str) -> str:
    """The value in force: the last one given."""
    values = [v for _, k, v in settings if k == key]
    if not values:
        raise AssertionError(f"no {key}=")
    return values[-1]


def security(unit: str) -> tuple[int, str]:
    """`systemd-analyze security`'s exit status (non-zero above the limit) and its verdict line."""
    done = run("systemd-analyze", "security", "--offline=yes", f"--threshold={UNIT_EXPOSURE_LIMIT}", unit)
    verdict = [line for line in done.stdout.splitlines() if "Overall exposure level" in line]
    return done.returncode, (verdict or [done.stdout + done.stderr])[-1].lstrip("→ ").strip()


def install(prefix: str) -> set[str]:
    """Runs `cmake --install` into `prefix`; the files it put there."""
    done = run(CMAKE, "--install", BUILD_DIR, "--prefix", prefix)
    if done.returncode != 0:
        raise AssertionError(f"cmake --install failed:\n{done.stdout}{done.stderr}")
    return files_under(prefix)


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="ferrolink-install-")
        cls.files = install(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def path(self, relative: str) -> str:
        return os.path.join(self.prefix, relative)

    def test_files(self):
        icons = {f for f in self.files if ICON_DIR.fullmatch(f)}
        metainfo = {f for f in self.files if METAINFO.fullmatch(f)}
        self.assertEqual(self.files - icons - metainfo, FIXED_FILES)
        self.assertEqual(len(metainfo), 1, metainfo)
        for program in sorted(f for f in FIXED_FILES if f.startswith("bin/")):
            self.assertTrue(os.access(self.path(program), os.X_OK), program)

        sizes = set()
        for icon in sorted(icons):
            with self.subTest(icon):
                width, height = map(int, ICON_DIR.fullmatch(icon).groups())
                self.assertEqual(png_size(self.path(icon)), (width, height, 6),
                                 "size as its folder says, RGBA")
                sizes.add(width)
        self.assertLessEqual(REQUIRED_ICON_SIZES, sizes)

    def test_menu_entry(self):
        entry = self.path("share/applications/ferrolink.desktop")
        done = run("desktop-file-validate", entry)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))

        desktop = configparser.ConfigParser(interpolation=None)
        desktop.optionxform = str
        desktop.read(entry)
        main = desktop["Desktop Entry"]
        self.assertIn(f"bin/{main['Exec'].split()[0]}", self.files, "Exec names the installed program")
        self.assertIn(f"share/icons/hicolor/48x48/apps/{main['Icon']}.png", self.files,
                      "Icon names the installed icon")
        actions = [a for a in main["Actions"].split(";") if a]
        self.assertEqual([desktop[f"Desktop Action {a}"]["Exec"] for a in actions],
                         ["ferrolink --answer"])

    def test_software_centre_entry(self):
        (name,) = [f for f in self.files if METAINFO.fullmatch(f)]
        done = run("appstreamcli", "validate", "--no-net", self.path(name))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        root = ET.parse(self.path(name)).getroot()
        self.assertEqual(root.findtext("id"), METAINFO.fullmatch(name).group(1),
                         "file named after its identifier")
        self.assertIn(f"share/applications/{root.findtext('launchable')}", self.files)
        self.assertTrue(root.findtext("screenshots/screenshot/image", "").startswith("https://"))
        self.assertEqual(root.find("releases/release").get("version"), VERSION)

    def test_manual_page(self):
        page = self.path("share/man/man1/ferrolink.1.gz")
        with gzip.open(page) as f:
            self.assertTrue(f.read().startswith(b".\\\""))
        text, warnings = man_text(page)
        self.assertEqual(warnings, "")
        headings = [line for line in text.splitlines() if re.fullmatch(r"[A-Z][A-Z ]+", line)]
        self.assertEqual([h for h in headings if h in MAN_SECTIONS], MAN_SECTIONS)
        self.assertIn(f"Ferrolink {VERSION}", text.splitlines()[-1])
        # Justified lines get extra spaces between words, where depends on
        # every line before: compare with the spaces folded.
        flat = " ".join(text.split())
        for words in ("--answer", "--port", "cap_net_bind_service=+ep", "net.core.rmem_max",
                      "SIGTERM", "unshare --net", "192.168.2.0/24", "--headless", "--quiet", "--listen 127.0.0.1",
                      "--radio", "systemctl enable --now ferrolink.service", "JOURNAL_STREAM",
                      "Anyone who can reach the control port"):
            self.assertIn(words, flat)

    def test_tools_run_from_the_installed_tree(self):
        check_tools_run(self, self.prefix)

    def test_systemd_unit(self):
        unit = self.path(UNIT)
        settings = unit_settings(unit)
        self.assertEqual(setting(settings, "ExecStart"), f"{self.path('bin/ferrolink')} --answer --headless")
        wanted = {
            "DynamicUser": "yes", "Restart": "on-failure", "NoNewPrivileges": "yes", "ProtectSystem": "strict",
            "PrivateTmp": "yes", "CapabilityBoundingSet": "CAP_NET_BIND_SERVICE", "AmbientCapabilities": "",
            "RestrictAddressFamilies": "AF_INET AF_UNIX", "SystemCallArchitectures": "native",
            "WantedBy": "multi-user.target", "Nice": "-10",
        }
        self.assertEqual({key: setting(settings, key) for key in wanted}, wanted)

        # verify looks up the manual page that Documentation= names, and
        # checks that the executable exists.
        env = dict(os.environ, MANPATH=self.path("share/man"))
        done = run("systemd-analyze", "verify", unit, env=env)
        sys.stderr.write(f"\n  systemd-analyze verify: exit status {done.returncode}, "
                         f"output {(done.stdout + done.stderr).strip() or '(none)'} ")
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        status, verdict = security(unit)
        sys.stderr.write(f"\n  systemd-analyze security: {verdict} ")
        self.assertEqual(status, 0, f"exposure above {UNIT_EXPOSURE_LIMIT / 10}: {verdict}")

    def test_systemd_unit_with_the_port_50_drop_in(self):
        with open(self.path(PORT_50_DROP_IN)) as f:
            self.assertIn(f"cp {self.path(PORT_50_DROP_IN)} /etc/systemd/system/ferrolink.service.d/", f.read())
        drop_in = unit_settings(self.path(PORT_50_DROP_IN))
        self.assertEqual([(k, v) for _, k, v in drop_in], [
            ("ExecStart", ""), ("ExecStart", f"{self.path('bin/ferrolink')} --answer --headless --port 50"),
            ("AmbientCapabilities", "CAP_NET_BIND_SERVICE")])
        with tempfile.TemporaryDirectory(prefix="ferrolink-unit-") as units:
            shutil.copy(self.path(UNIT), units)
            os.mkdir(os.path.join(units, "ferrolink.service.d"))
            shutil.copy(self.path(PORT_50_DROP_IN), os.path.join(units, "ferrolink.service.d"))
            unit = os.path.join(units, "ferrolink.service")
            done = run("systemd-analyze", "verify", unit, env=dict(os.environ, MANPATH=self.path("share/man")))
            self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
            status, verdict = security(unit)
            sys.stderr.write(f"\n  systemd-analyze security with the port 50 drop-in: {verdict} ")
            self.assertEqual(status, 0, verdict)

    def test_receive_buffer_drop_in(self):
        with open(self.path("share/ferrolink/60-ferrolink-rmem.conf")) as f:
            settings = [line.strip() for line in f if line.strip() and not line.startswith("#")]
        self.assertEqual(len(settings), 1, settings)
        key, value = (part.strip() for part in settings[0].split("="))
        self.assertEqual((key, int(value)), ("net.core.rmem_max", RECEIVE_BUFFER_BYTES))


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ferrolink-deb-")
        done = run(CPACK, "-G", "DEB", "-B", cls.work, "--config",
                   os.path.join(BUILD_DIR, "CPackConfig.cmake"))
        debs = [f for f in os.listdir(cls.work) if f.endswith(".deb")]
        if done.returncode != 0 or len(debs) != 1:
            raise AssertionError(f"cpack -G DEB failed ({debs}):\n{done.stdout}{done.stderr}")
        cls.deb = os.path.join(cls.work, debs[0])
        cls.installed = install(os.path.join(cls.work, "prefix"))
        listing = run("dpkg-deb", "--contents", cls.deb).stdout.splitlines()
        # A link's line ends in " -> TARGET".
        cls.contents = {line.split(" -> ")[0].split()[-1].removeprefix("./"): line.split()[:2]
                        for line in listing if not line.endswith("/")}
        cls.tree = os.path.join(cls.work, "tree")
        run("dpkg-deb", "--extract", cls.deb, cls.tree)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name: str) -> str:
        return run("dpkg-deb", "--field", self.deb, name).stdout.strip()

    def test_name_and_contents(self):
        arch = run("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(os.path.basename(self.deb), f"ferrolink_{VERSION}_{arch}.deb")
        self.assertEqual(set(self.contents), {f"usr/{f}" for f in self.installed})
        self.assertEqual(self.contents["usr/bin/ferrolink"], ["-rwxr-xr-x", "root/root"])
        self.assertEqual({owner for _, owner in self.contents.values()}, {"root/root"})

        # Paths that the maintainer script and the manual page name are the package's.
        control = os.path.join(self.work, "control")
        run("dpkg-deb", "--control", self.deb, control)
        self.assertTrue(os.access(os.path.join(control, "postinst"), os.X_OK))
        with open(os.path.join(control, "postinst")) as f:
            named = re.findall(r'^exe="/(.+)"$', f.read(), re.M)
        text, _ = man_text(os.path.join(self.work, "prefix/share/man/man1/ferrolink.1.gz"))
        named += re.findall(r"/(usr/(?:bin|share/ferrolink|lib/systemd/system)/[\w.-]*\w)", text)
        self.assertIn("usr/bin/ferrolink", named)
        self.assertIn(f"usr/{UNIT}", named)
        self.assertIn("usr/share/ferrolink/60-ferrolink-rmem.conf", named)
        self.assertLessEqual(set(named), set(self.contents))

    def test_unit_names_the_packaged_executable_and_is_not_enabled(self):
        unit = unit_settings(os.path.join(self.tree, "usr", UNIT))
        self.assertEqual(setting(unit, "ExecStart"), "/usr/bin/ferrolink --answer --headless")
        drop_in = unit_settings(os.path.join(self.tree, "usr", PORT_50_DROP_IN))
        self.assertEqual(setting(drop_in, "ExecStart"), "/usr/bin/ferrolink --answer --headless --port 50")
        # Enabling is the user's to do: no maintainer script starts, enables
        # or even mentions systemd.
        control = os.path.join(self.work, "control-scripts")
        run("dpkg-deb", "--control", self.deb, control)
        scripts = {"preinst", "postinst", "prerm", "postrm"} & set(os.listdir(control))
        self.assertEqual(scripts, {"postinst"})
        for script in scripts:
            with open(os.path.join(control, script)) as f:
                self.assertNotRegex(f.read(), r"systemctl|deb-systemd|invoke-rc", script)
        self.assertFalse([f for f in self.contents if f.startswith("etc/")], "the package ships /etc files")

    def test_depends_are_computed_from_the_libraries(self):
        dynamic = run("readelf", "--dynamic", os.path.join(self.tree, "usr/bin/ferrolink")).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
        self.assertIn("libQt6Widgets.so.6", needed)
        depends = dict(re.fullmatch(r"(\S+)(?: \((.+)\))?", d.strip()).groups()
                       for d in self.field("Depends").split(","))
        for soname in needed:
            with self.subTest(soname):
                owners = {line.split(":")[0] for line in
                          run("dpkg-query", "--search", f"*/{soname}").stdout.splitlines()}
                self.assertTrue(owners, f"no installed package holds {soname}")
                found = owners & depends.keys()
                self.assertTrue(found, f"{soname} ({owners}) missing from Depends {depends}")
                self.assertTrue(all((depends[p] or "").startswith(">= ") for p in found),
                                f"no computed version for {found}: {depends}")

    def test_tools_run_from_the_package_tree(self):
        check_tools_run(self, os.path.join(self.tree, "usr"))

    def test_maintainer_script_grants_the_capability_in_a_throwaway_root(self):
        if os.geteuid() != 0:
            message = "installing into a throwaway root needs root (chroot, mknod, setcap)"
            if os.environ.get("CI") == "true":
                self.fail(message)
            self.skipTest(message)
        # Without CAP_SETFCAP, setcap fails as on a file system without capabilities.
        no_setfcap = ["setpriv", "--bounding-set=-setfcap", "--inh-caps=-setfcap"]
        rows = [
            # name, setcap in the root, dpkg run under, capability afterwards, words on stderr
            ("setcap present", True, [], "cap_net_bind_service=ep", None),
            ("setcap missing", False, [], "", "setcap is not installed"),
            ("setcap fails", True, no_setfcap, "", "setcap failed"),
        ]
        for name, with_setcap, prefix, capability, message in rows:
            with self.subTest(name):
                root = self.throwaway_root(with_setcap)
                before = files_under(root)
                done = run(*prefix, "dpkg", f"--root={root}", "--force-depends", "--install", self.deb)
                self.assertEqual(done.returncode, 0, done.stderr)
                said = "\n".join(line for line in done.stderr.splitlines()
                                 if line.startswith("ferrolink: "))
                if message is None:
                    self.assertEqual(said, "")
                else:
                    self.assertIn(message, said)
                    self.assertIn("setcap cap_net_bind_service=+ep /usr/bin/ferrolink", said)
                shown = run("getcap", os.path.join(root, "usr/bin/ferrolink")).stdout.split()
                self.assertEqual(shown[1:], [capability] if capability else [])

                done = run("dpkg", f"--root={root}", "--purge", "ferrolink")
                self.assertEqual(done.returncode, 0, done.stderr)
                left = {f for f in files_under(root) - before if not f.startswith("var/lib/dpkg/")}
                self.assertEqual(left, set(), "left behind after purge")

    def throwaway_root(self, with_setcap: bool) -> str:
        """A root with /bin/sh, optionally setcap, their libraries, /dev/null and an empty dpkg database."""
        root = tempfile.mkdtemp(prefix="root-", dir=self.work)
        programs = {"/bin/sh": os.path.realpath("/bin/sh")}
        if with_setcap:
            programs["/usr/sbin/setcap"] = shutil.which("setcap") or "/usr/sbin/setcap"
        libraries = set()
        for source in programs.values():
            libraries.update(re.findall(r"(/\S+) \(0x", run("ldd", source).stdout))
        for target, source in [*programs.items(), *((lib, lib) for lib in libraries)]:
            os.makedirs(os.path.dirname(root + target), exist_ok=True)
            shutil.copy(source, root + target)
        admin = os.path.join(root, "var/lib/dpkg")
        for folder in ("info", "updates"):
            os.makedirs(os.path.join(admin, folder))
        for name in ("status", "available"):
            open(os.path.join(admin, name), "w").close()
        os.makedirs(os.path.join(root, "dev"))
        os.mknod(os.path.join(root, "dev/null"), 0o666 | 0o020000, os.makedev(1, 3))
        os.chmod(os.path.join(root, "dev/null"), 0o666)
        return root


def main() -> None:
    global BUILD_DIR, VERSION, CMAKE, CPACK
    if len(sys.argv) < 5:
        sys.exit(f"usage: {sys.argv[0]} BUILD_DIR VERSION CMAKE CPACK [unittest options]")
    BUILD_DIR, VERSION, CMAKE, CPACK = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0], *sys.argv[5:]], verbosity=2)


if __name__ == "__main__":
    main()
