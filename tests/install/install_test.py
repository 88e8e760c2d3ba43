#!/usr/bin/python3
"""The installation for real, in a sandbox: the Debian package (cpack -G DEB) checked by lintian,
installed with dpkg, the main job run against what it installed (vexcli from the PATH as an
ordinary user, through the installed set-uid tund, to the fake gateway), the client's tray icon
shown with only the Qt plug-ins the package's dependencies bring, one machine profile for both
clients, the login item removed and kept away by an upgrade, removed, purged; then the same with
`cmake --install` and the uninstall target. After each removal the machine's folders are as
before the install (after a remove, only what the programs made may remain, and the purge takes
that too).

    install_test.py BUILD_DIR      (as root; exit 77 without root or namespaces)
"""
import grp
import hashlib
import importlib.machinery
import importlib.util
import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "netns"))
import sandbox  # noqa: E402

_spec = importlib.util.spec_from_loader("demo", importlib.machinery.SourceFileLoader("demo", os.path.join(SOURCE, "tools", "demo")))
demo = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(demo)

PACKAGE = "sslvpn-desktop"
USER = "nobody"
# A user with a home, whose client settings and logs a purge must remove.
HOME_USER = "q7user"
CLIENT = "/Applications/Deskgate.app/Contents/MacOS/Deskgate"
# The folders an install writes to, and those where the programs and the package tools keep state
# (of root's home only what the programs would write: the rest is the machine's, seen through).
WATCHED = ["/Library", "/Applications", "/usr", "/etc", "/var/lib/systemd", "/root/Library", "/root/.config", "/home",
           "/opt"]
# Files that the package tools rewrite whatever is installed (their content is not compared).
REWRITTEN = {"/etc/ld.so.cache", "/usr/share/applications/mimeinfo.cache", "/usr/local/share/applications/mimeinfo.cache"}
# The account tools' backups and lock, which a group's addition and removal leave changed.
ACCOUNT_TOOLS = {"/etc/group-", "/etc/gshadow-", "/etc/.pwd.lock"}
# What the programs make at run time: a remove leaves it, a purge takes it.
MADE_BY_PROGRAMS = ["/Library/Logs", "/Library/Application Support/V7Adivirev", "/Library/V7Adivirev",
                    "/Library/Application Support", "/Library"]
TUND = demo.TUND_PATH
# The bundles as the build lays them out, and where they are installed.
BUNDLES = {"/Applications/Deskgate.app": "desktop/app/program/Deskgate.app",
           "/Applications/Endscope.app": "inspector/endscope/Endscope.app"}
VETTORS = ["/Applications/Endscope.app/Contents/Helpers/Vettor", "/Applications/Deskgate.app/Contents/Helpers/Vettor"]
AUTOSTART = "/etc/xdg/autostart/Deskgate.desktop"
# The administrator's machine profile, and the desktop client bundle's name for it.
MACHINE_PROFILE = "/Library/Application Support/V7Adivirev/config.q7c"
BUNDLE_PROFILE = "/Applications/Deskgate.app/Contents/Resources/config.q7c"
QT_PLUGINS = "/usr/lib/x86_64-linux-gnu/qt5/plugins"
# The posture server's callers, set-gid to their group.
CALLERS = [CLIENT, "/Applications/Endscope.app/Contents/MacOS/Endscope"]


def cache_value(build, name):
    """A value of the build's CMake cache (None when unset)."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return None


def listing():
    """path -> (type, mode, uid, gid, size or link target, content digest of small files)."""
    out = {}
    for top in WATCHED:
        if not os.path.lexists(top):
            continue
        for root, dirs, files in os.walk(top):
            for name in dirs + files + [""]:
                path = os.path.join(root, name) if name else root
                if path in out or path in ACCOUNT_TOOLS:
                    continue
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                if stat.S_ISLNK(st.st_mode):
                    extra = os.readlink(path)
                elif stat.S_ISREG(st.st_mode) and path not in REWRITTEN:
                    extra = st.st_size
                    if st.st_size < 65536 and path.startswith(("/etc/", "/Library/")):
                        with open(path, "rb") as f:
                            extra = hashlib.sha1(f.read()).hexdigest()
                else:
                    extra = None
                out[path] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid, extra)
            dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(root, d))]
    return out


def differences(before, after):
    return sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))


def fail(step, text):
    demo.fail(step, text)


def check(step, condition, text):
    if not condition:
        fail(step, text)


def run(step, *argv, **kw):
    p = subprocess.run(list(argv), capture_output=True, text=True, stdin=subprocess.DEVNULL, **kw)
    if p.returncode != 0:
        fail(step, "%s: exit %d\n%s%s" % (" ".join(argv), p.returncode, p.stdout[-4000:], p.stderr[-4000:]))
    return p


def built(build, installed):
    for bundle, folder in BUNDLES.items():
        if installed.startswith(bundle + "/"):
            return os.path.join(build, folder) + installed[len(bundle):]
    return None


def unhardened(path, optimised):
    """What an ELF program lacks of the distribution's hardening: PIE, full RELRO, stack
    protector, and fortified calls where the build optimises (the only builds that fortify)."""
    p = subprocess.run(["readelf", "-W", "--file-header", "--program-headers", "--dynamic", "--dyn-syms", path],
                       capture_output=True, text=True)
    text = p.stdout
    imported = set(re.findall(r"\sUND\s+(\w+)", text))
    lacks = []
    if not re.search(r"^\s*Type:\s+DYN\b", text, re.M):
        lacks.append("PIE")
    if not re.search(r"^\s*GNU_RELRO\b", text, re.M):
        lacks.append("RELRO")
    if not re.search(r"\(FLAGS\)\s.*\bBIND_NOW\b", text) and not re.search(r"\(FLAGS_1\)\s.*\bNOW\b", text):
        lacks.append("BIND_NOW")
    if "__stack_chk_fail" not in imported:
        lacks.append("stack protector")
    if optimised and not any(re.fullmatch(r"__\w+_chk", n) and n != "__stack_chk_fail" for n in imported):
        lacks.append("fortified calls")
    return lacks if p.returncode == 0 else ["readable ELF: " + p.stderr.strip()]


def check_installed(step, build, prefix):
    # tund, and the posture server wherever a bundle holds it.
    setuid = [TUND] + [v for v in VETTORS if v == VETTORS[0] or os.path.exists(built(build, v))]
    for path in setuid:
        st = os.lstat(path) if os.path.lexists(path) else None
        check(step, st is not None and stat.S_ISREG(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o4755 and st.st_uid == 0,
              "%s is not a root-owned 4755 program: %s" % (path, st))
    group_name = cache_value(build, "VPN_VETTOR_CALLER_GROUP")
    try:
        group = grp.getgrnam(group_name).gr_gid
    except (KeyError, TypeError):
        group = None
    for path in CALLERS:
        st = os.lstat(path) if os.path.lexists(path) else None
        check(step, group is not None and st is not None and stat.S_ISREG(st.st_mode) and
              stat.S_IMODE(st.st_mode) == 0o2755 and st.st_uid == 0 and st.st_gid == group,
              "%s is not a root-owned 2755 program of the group %s: %s" % (path, group_name, st))
    optimised = cache_value(build, "CMAKE_BUILD_TYPE") in ("Release", "RelWithDebInfo", "MinSizeRel")
    for path in setuid + CALLERS:
        lacks = unhardened(path, optimised)
        check(step, not lacks, "%s lacks: %s" % (path, ", ".join(lacks)))
    # The bundles whole: every file of the built bundle is installed.
    for bundle, folder in BUNDLES.items():
        for root, _, files in os.walk(os.path.join(build, folder)):
            for name in files:
                rel = os.path.relpath(os.path.join(root, name), os.path.join(build, folder))
                check(step, os.path.isfile(os.path.join(bundle, rel)), "%s/%s is not installed" % (bundle, rel))
    for path in ("/Applications/Deskgate.app/Contents/MacOS/Deskgate", "/Applications/Deskgate.app/Contents/Info.plist",
                 "/Applications/Endscope.app/Contents/MacOS/Endscope",
                 "/Library/Application Support/V7Adivirev/client_data.key", "/usr/libexec/V7Adivirev/open", "/usr/sbin/installer",
                 AUTOSTART, prefix + "/share/applications/endscope.desktop", prefix + "/share/applications/deskgate.desktop",
                 prefix + "/share/icons/hicolor/128x128/apps/deskgate.png", prefix + "/share/doc/sslvpn-desktop/copyright",
                 prefix + "/sbin/scagent"):
        check(step, os.path.isfile(path), path + " is not installed")
    vexcli = shutil.which("vexcli")
    check(step, vexcli == prefix + "/bin/vexcli", "vexcli on the PATH is %s" % vexcli)
    unit = prefix + "/lib/systemd/system/scagent.service"
    with open(unit) as f:
        check(step, "ExecStart=%s/sbin/scagent\n" % prefix in f.read(), unit + " does not start the installed agent")
    link = "/etc/systemd/system/multi-user.target.wants/scagent.service"
    check(step, os.path.islink(link) and os.path.realpath(link) == os.path.realpath(unit),
          "the service is not enabled: %s" % (os.readlink(link) if os.path.islink(link) else "no " + link))
    with open(prefix + "/share/applications/mimeinfo.cache") as f:
        cache = f.read()
    check(step, "x-scheme-handler/q7-iqo=endscope.desktop" in cache and "x-scheme-handler/q7-vpn=endscope.desktop" in cache,
          "the URL schemes are not registered")
    demo.say(step, "%s root-owned 4755, the callers 2755 of %s, all PIE with full RELRO, stack protector%s" %
             (", ".join(p.split("/")[2] + " " + os.path.basename(p) for p in setuid), group_name,
              " and fortified calls" if optimised else ""))
    demo.say(step, "both bundles whole in /Applications, %s, scagent.service enabled, "
             "q7-iqo/q7-vpn handled by endscope.desktop" % vexcli)
    return vexcli


def one_machine_profile(vexcli, home):
    """The administrator's machine profile is the one vexcli reads through the bundle."""
    check("profile", os.path.islink(BUNDLE_PROFILE) and os.readlink(BUNDLE_PROFILE) == MACHINE_PROFILE,
          BUNDLE_PROFILE + " is no link to " + MACHINE_PROFILE)
    with open(MACHINE_PROFILE, "w") as f:
        f.write("<PROFILE><SERVERS><SITEM><ADDRESS>https://office.example.test/</ADDRESS><ALIAS>Office</ALIAS>"
                "</SITEM></SERVERS></PROFILE>\n")
    try:
        pw = pwd.getpwnam(HOME_USER)
        p = subprocess.run(["setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid, "--clear-groups", "--",
                            vexcli, "--profile"], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                           env={"PATH": "/usr/bin:/bin", "HOME": home})
        check("profile", p.returncode == 0 and "office.example.test" in p.stdout,
              "vexcli --profile does not list the machine profile's server: exit %d\n%s%s" % (p.returncode, p.stdout, p.stderr))
    finally:
        os.unlink(MACHINE_PROFILE)
    demo.say("profile", "vexcli --profile lists the servers of %s through the bundle's link" % MACHINE_PROFILE)


def declared_packages(package):
    """The installed packages that package's Depends and Pre-Depends reach: of each group of
    alternatives the first that is installed or provided."""
    out = run("deps", "dpkg-query", "-W", "-f", "${Package}\t${db:Status-Abbrev}\t${Provides}\t${Depends}, ${Pre-Depends}\n").stdout
    depends, providers = {}, {}
    for line in out.splitlines():
        name, status, provides, fields = line.split("\t")
        if not status.startswith("ii"):
            continue
        depends[name] = fields
        for provided in provides.split(","):
            if provided.strip():
                providers.setdefault(provided.split()[0], []).append(name)
    reached, todo = set(), [package]
    while todo:
        name = todo.pop()
        if name in reached:
            continue
        reached.add(name)
        for group in depends.get(name, "").split(","):
            for alternative in group.split("|"):
                words = alternative.split()
                if not words:
                    continue
                wanted = words[0].split(":")[0]
                found = ([wanted] if wanted in depends else []) + providers.get(wanted, [])
                if found:
                    todo.extend(found)
                    break
    return reached


def tray(home):
    """In a mount namespace of its own: the Qt plug-ins that no declared package holds hidden,
    the installed client started as the user under Xvfb with trayer as the tray host; its icon
    must be in the tray with an image."""
    arch = run("deps", "dpkg", "--print-architecture").stdout.strip()
    allowed = set()
    for name in declared_packages(PACKAGE):
        for list_file in ("/var/lib/dpkg/info/%s.list" % name, "/var/lib/dpkg/info/%s:%s.list" % (name, arch)):
            if os.path.exists(list_file):
                with open(list_file) as f:
                    allowed.update(f.read().splitlines())
    empty = tempfile.NamedTemporaryFile(prefix="hidden-plugin-")
    hidden = []
    for root, _, files in os.walk(QT_PLUGINS):
        for name in files:
            path = os.path.join(root, name)
            if path not in allowed:
                run("tray", "mount", "--bind", empty.name, path)
                hidden.append(name)
    pw = pwd.getpwnam(HOME_USER)
    settings = home + "/.config/V7Adivirev"
    run("tray", "setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid, "--clear-groups", "--",
        "mkdir", "-p", settings)
    # Straight to the tray: no welcome or splash screen on this first start.
    run("tray", "setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid, "--clear-groups", "--", "sh", "-c",
        'printf "[General]\\nQ7DoNotShowWelcomeScreenOnStart=1\\nQ7DoNotShowSplashScreenOnStart=1\\n" > "$1"',
        "settings", settings + "/Deskgate.conf")
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                             "-nolisten", "unix", "-noreset"], pass_fds=[w], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        display = ":" + f.readline().strip()
    env = {"PATH": "/usr/bin:/bin", "DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "HOME": home}
    children = [xvfb]
    try:
        children.append(subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                          "--height", "24", "--SetDockType", "true", "--transparent", "false"],
                                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        errors = tempfile.TemporaryFile()
        client = subprocess.Popen(["setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid, "--clear-groups",
                                   "--", CLIENT], env=env, stdin=subprocess.DEVNULL, stdout=errors, stderr=errors)
        children.append(client)

        def icon():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
            for line in tree.splitlines():
                words = line.split()
                # The client's icon window, embedded in the tray at the size of a tray slot.
                if '("Deskgate" "Deskgate")' in line and any(w.startswith(("16x", "22x", "24x")) for w in words):
                    return words[0]
            return None
        window = demo.wait_for(icon, 30)
        check("tray", window, "the client's icon is not in the tray")
        # A slot with an image in it, not the tray's plain ground.
        shot = subprocess.run(["import", "-window", window, "png:-"], env=env, capture_output=True).stdout
        colours = subprocess.run(["convert", "-", "-format", "%k", "info:"], input=shot, capture_output=True).stdout
        errors.seek(0)
        text = errors.read().decode(errors="replace")
        check("tray", "No Icon set" not in text and int(colours or b"0") > 1,
              "the tray icon has no image (%s colours; %d Qt plug-ins outside the declared packages hidden)\n%s"
              % (colours.decode() or "no", len(hidden), text[-2000:]))
    finally:
        for child in reversed(children):
            child.terminate()
            child.wait(10)
    demo.say("tray", "the installed client's icon in the tray (%s colours) with the %d Qt plug-ins of undeclared "
             "packages hidden" % (colours.decode(), len(hidden)))
    return 0


def main_job(vexcli):
    rc = demo.run(demo.Vexcli(vexcli, user=USER))
    check("job", rc == 0, "the main job failed")
    made = [p for p in ("/Library/Logs/V7Adivirev", "/Library/Application Support/V7Adivirev/tund") if os.path.isdir(p)]
    check("job", made, "the programs left no logs: did the installed tund run?")


def client_made(home, deb):
    """What the desktop client makes: root's login items for it (a second entry beside the
    package's; both removed again, which an upgrade keeps; one made anew) and a log in root's and
    in a user's home."""
    root_env = dict(os.environ, HOME="/root")
    run("client", CLIENT, "setup-auto-launch", env=root_env)
    check("client", os.path.isfile("/etc/xdg/autostart/Deskgate-2.desktop"), "setup-auto-launch made no second entry")
    run("client", CLIENT, "remove-auto-launch", env=root_env)
    left = [n for n in os.listdir("/etc/xdg/autostart") if n.startswith("Deskgate")]
    check("client", not left, "remove-auto-launch left %s" % left)
    run("upgrade", "dpkg", "-i", deb, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    check("upgrade", not os.path.exists(AUTOSTART), "the upgrade brought back the login item that was removed")
    demo.say("upgrade", "the login item removed with remove-auto-launch stays removed through an upgrade")
    run("client", CLIENT, "setup-auto-launch", env=root_env)
    pw = pwd.getpwnam(HOME_USER)
    run("client", "setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid, "--clear-groups", "--",
        CLIENT, "remove-auto-launch", env=dict(os.environ, HOME=home))
    made = [AUTOSTART, "/root/Library/Logs/V7Adivirev/varo.log", home + "/Library/Logs/V7Adivirev/varo.log"]
    for path in made:
        check("client", os.path.isfile(path), "the client made no " + path)
    return made


def package_round(build, deb, before, home):
    run("dpkg", "dpkg", "-i", deb, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    vexcli = check_installed("dpkg -i", build, "/usr")
    conffiles = run("dpkg", "dpkg-query", "-W", "-f", "${Conffiles}", PACKAGE).stdout.split()
    check("dpkg -i", AUTOSTART in conffiles, "the login item is no conffile: %s" % conffiles)
    main_job(vexcli)
    one_machine_profile(vexcli, home)
    # (Its failure carries the client's own output, not the tunnel's logs.)
    sys.stdout.write(run("tray", "unshare", "--mount", "--propagation", "private", "--", sys.executable,
                         os.path.abspath(__file__), "--tray", home, env=dict(os.environ, SANDBOX="0")).stdout)
    made = client_made(home, deb)
    run("remove", "dpkg", "-r", PACKAGE)
    left = differences(before, listing())
    # The callers' group stays until the purge.
    allowed = MADE_BY_PROGRAMS + ["/root/Library", home + "/Library", home + "/.config/V7Adivirev", "/etc/xdg/autostart",
                                  "/etc/group", "/etc/gshadow"]
    stray = [p for p in left if not any(p == m or p.startswith(m + "/") for m in allowed)]
    check("remove", all(os.path.isfile(p) for p in made), "dpkg -r took what the programs made")
    check("remove", not stray, "dpkg -r left or changed:\n" + "\n".join(stray[:50]))
    check("remove", not os.path.exists(TUND), "tund is still installed")
    demo.say("remove", "dpkg -r: every installed file gone; left only what the programs made (%d entries)" % len(left))
    run("purge", "dpkg", "-P", PACKAGE)
    left = differences(before, listing())
    check("purge", not left, "dpkg -P left or changed:\n" + "\n".join(left[:50]))
    demo.say("purge", "dpkg -P: the client's login item, root's and the user's logs and settings gone too; the machine's folders as before the install")


def cmake_round(build, before):
    run("install", "cmake", "--install", build)
    main_job(check_installed("install", build, "/usr/local"))
    run("uninstall", "cmake", "--build", build, "--target", "uninstall")
    for m in MADE_BY_PROGRAMS[:3]:
        shutil.rmtree(m, ignore_errors=True)
    for m in MADE_BY_PROGRAMS[3:]:
        if os.path.isdir(m) and not os.path.ismount(m) and not os.listdir(m):
            os.rmdir(m)
    left = differences(before, listing())
    check("uninstall", not left, "cmake --install and the uninstall target left or changed:\n" + "\n".join(left[:50]))
    demo.say("uninstall", "cmake --install, the main job, the uninstall target: the machine's folders as before")


def inner(build, deb):
    if not demo.wait_for(lambda: os.path.exists(demo.WORK + "/ready"), 20):
        fail("gateway", "the fake gateway did not start")
    demo.trust_gateway()
    # Root's home of its own: the machine's shows through the sandbox's layer, with whatever this
    # machine's programs wrote there meanwhile.
    demo.sh("mount", "-t", "tmpfs", "-o", "mode=0700", "install-test-root", "/root")
    run("user", "useradd", "--create-home", "--shell", "/bin/sh", HOME_USER)
    home = pwd.getpwnam(HOME_USER).pw_dir
    # The user's configuration folder is the user's: the client's settings go below it.
    pw = pwd.getpwnam(HOME_USER)
    os.mkdir(home + "/.config", 0o700)
    os.chown(home + "/.config", pw.pw_uid, pw.pw_gid)
    helpers = demo.behind_gateway()
    try:
        before = listing()
        package_round(build, deb, before, home)
        shutil.rmtree("/tmp/demo-home", ignore_errors=True)
        cmake_round(build, before)
    finally:
        for h in helpers:
            h.terminate()
            h.wait(10)
    return 0


def outer(build):
    reason = sandbox.skip_reason()
    if reason:
        print("SKIP: " + reason)
        return sandbox.SKIP
    # The package is made in the build tree, which the sandbox shares, and goes with the test;
    # the build's record of an install of its own (which cpack and the test's install rewrite)
    # stays as it was.
    records = [os.path.join(build, n) for n in ("install_manifest.txt", "install_folders.txt")]
    kept = {}
    for path in records:
        if os.path.exists(path):
            with open(path, "rb") as f:
                kept[path] = f.read()
    work = tempfile.mkdtemp(prefix="install-test-", dir=build)
    try:
        p = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", work],
                           capture_output=True, text=True)
        debs = [os.path.join(work, n) for n in os.listdir(work) if n.endswith(".deb")]
        if p.returncode != 0 or len(debs) != 1:
            print(p.stdout[-4000:] + p.stderr[-4000:])
            demo.fail("cpack", "no package")
        demo.say("cpack", "%s (%d kB)" % (os.path.basename(debs[0]), os.path.getsize(debs[0]) // 1024))
        # Debian's conventions: no error but those the layout needs, each overridden with its reason.
        p = subprocess.run(["lintian", "--tag-display-limit", "0", debs[0]], capture_output=True, text=True)
        errors = [line for line in p.stdout.splitlines() if line.startswith("E:")]
        if errors or p.returncode != 0:
            demo.fail("lintian", "\n".join(errors) or p.stderr[-2000:])
        demo.say("lintian", "no errors (%d warnings)" % sum(line.startswith("W:") for line in p.stdout.splitlines()))
        return demo.in_sandbox_with_gateway([sys.executable, os.path.abspath(__file__), "--inner", build, debs[0]])
    finally:
        shutil.rmtree(work, ignore_errors=True)
        for path in records:
            if path in kept:
                with open(path, "wb") as f:
                    f.write(kept[path])
            elif os.path.exists(path):
                os.unlink(path)


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "--inner":
        return inner(args[1], args[2])
    if len(args) == 2 and args[0] == "--tray":
        return tray(args[1])
    if len(args) != 1 or args[0].startswith("-"):
        print(__doc__.strip(), file=sys.stderr if args != ["--help"] else sys.stdout)
        return 0 if args == ["--help"] else 2
    return outer(os.path.abspath(args[0]))


if __name__ == "__main__":
    sys.exit(main())
