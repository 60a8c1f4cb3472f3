"""The self-updater's road offline: a throwaway authority and server
certificate for the loopback feed, this build installed as revision A into a
given home (scripts/install), and the same build signed into the feed as
revision B. The feed's signing key is made by the demo services when they
start and never written anywhere; nothing here keeps a private key beyond
the demo's own temporary folder.

  python3 scripts/update_demo.py tls DIR           writes DIR/ca.pem, DIR/feed.pem, DIR/feed.key
  python3 scripts/update_demo.py setup DIR HOME    installs A into HOME and publishes B
                                                   (DIR/addresses.json from the demo services)
"""

import hashlib
import json
import os
import platform
import shutil
import stat
import subprocess
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEAM = "VELMORADEM"
RELEASE_ID = "org.velmora.Velmora"


def update_platform():
    return "linux-arm64" if platform.machine() in ("aarch64", "arm64") else "linux-x86_64"


def make_tls(folder):
    os.makedirs(folder, exist_ok=True)
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in ("ca.key", "ca.pem", "feed.key", "feed.csr",
                                                                       "feed.pem"))
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key,
        "-out", ca, "-days", "2", "-subj", "/CN=Velmora update demo authority")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", csr,
        "-subj", "/CN=127.0.0.1")
    ext = os.path.join(folder, "feed.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
        "-extfile", ext)
    for p in (ca_key, key):
        os.chmod(p, 0o600)
    return ca, cert, key


def release_info(base, short, build, origin, public_key, ca_pem):
    info = dict(base)
    plat = update_platform()
    info.update({
        "CFBundleIdentifier": RELEASE_ID,
        "CFBundleVersion": str(build),
        "TarrowRevision": f"{short}-r{build}",
        "TarrowUpdatePlatform": plat,
        "TarrowUpdateOrigin": origin,
        "TarrowUpdateTeam": TEAM,
        "TarrowFeedURL": f"{origin}/client-updates/{plat}/appcast.xml",
        "TarrowFeedPublicKey": public_key,
        "TarrowUpdateCA": ca_pem,
    })
    return info


def write_json(path, value):
    with open(path, "w") as f:
        json.dump(value, f, indent=2)


def make_archive(tree, info, out):
    """Zips a revision's folder with modes and links kept, its information
    file replaced by info."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for name in sorted(os.listdir(tree)):
            path = os.path.join(tree, name)
            if name == "velmora-info.json":
                continue
            st = os.lstat(path)
            entry = zipfile.ZipInfo(name)
            entry.create_system = 3
            entry.external_attr = (st.st_mode & 0xFFFF) << 16
            if stat.S_ISLNK(st.st_mode):
                z.writestr(entry, os.readlink(path))
            elif stat.S_ISREG(st.st_mode):
                entry.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f, z.open(entry, "w") as w:
                    shutil.copyfileobj(f, w, 1 << 20)
        entry = zipfile.ZipInfo("velmora-info.json")
        entry.create_system = 3
        entry.external_attr = (stat.S_IFREG | 0o644) << 16
        z.writestr(entry, json.dumps(info, indent=2))


def publish(feed, origin, short, build, archive):
    """Makes the archive the feed's only item; answers the item."""
    plat = update_platform()
    digest = hashlib.sha256()
    with open(archive, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    sha = digest.hexdigest()
    name = f"BriselTarrow-{short}-r{build}-{sha}-{plat}.zip"
    files = os.path.join(feed, "client-updates", "files")
    os.makedirs(files, exist_ok=True)
    os.replace(archive, os.path.join(files, name))
    item = {"shortVersion": short, "version": str(build), "channel": "stable", "installationType": "application",
            "delta": False, "length": os.path.getsize(os.path.join(files, name)),
            "url": f"{origin}/client-updates/files/{name}", "sha256": sha}
    os.makedirs(os.path.join(feed, "client-updates", plat), exist_ok=True)
    write_json(os.path.join(feed, "client-updates", plat, "appcast.xml"), {"items": [item]})
    return item


def setup(demo, home, bin_dir=None):
    """Installs A into home and publishes B; answers (A, B) revisions."""
    bin_dir = bin_dir or os.path.join(ROOT, "build", "bin")
    with open(os.path.join(demo, "addresses.json")) as f:
        addresses = json.load(f)
    origin, key = addresses["update_feed"], addresses["update_feed_key"]
    with open(os.path.join(demo, "ca.pem")) as f:
        ca_pem = f.read()
    with open(os.path.join(bin_dir, "velmora-info.json")) as f:
        base = json.load(f)
    short = base.get("TarrowRevision", "1.0.0-r1").split("-r")[0]
    info_a = release_info(base, short, 1, origin, key, ca_pem)
    info_b = release_info(base, short, 2, origin, key, ca_pem)
    write_json(os.path.join(demo, "info-a.json"), info_a)
    env = dict(os.environ, HOME=home, VELMORA_BUILD_BIN=bin_dir)
    subprocess.run([os.path.join(ROOT, "scripts", "install"), "--info", os.path.join(demo, "info-a.json")], env=env,
                   check=True, stdout=subprocess.DEVNULL)
    tree = os.path.join(home, ".local", "lib", "velmora", info_a["TarrowRevision"])
    archive = os.path.join(demo, "b.zip")
    make_archive(tree, info_b, archive)
    publish(os.path.join(demo, "feed"), origin, short, 2, archive)
    return info_a["TarrowRevision"], info_b["TarrowRevision"]


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "tls":
        make_tls(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "setup":
        a, b = setup(sys.argv[2], sys.argv[3])
        print(f"Installed revision {a}; the feed offers {b}")
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
