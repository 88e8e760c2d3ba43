"""Test certificates made with the openssl tool at start-up (no key is kept in the tree)."""
import ipaddress
import os
import subprocess


def _run(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _key(path):
    _run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", path)
    os.chmod(path, 0o600)


def _sign(d, name, cn, ext_lines):
    _key(os.path.join(d, name + ".key"))
    _run("req", "-new", "-key", os.path.join(d, name + ".key"), "-subj", "/CN=" + cn,
         "-out", os.path.join(d, name + ".csr"))
    ext = os.path.join(d, name + ".ext")
    with open(ext, "w") as f:
        f.write("\n".join(ext_lines) + "\n")
    _run("x509", "-req", "-in", os.path.join(d, name + ".csr"), "-CA", os.path.join(d, "ca.pem"),
         "-CAkey", os.path.join(d, "ca.key"), "-CAcreateserial", "-days", "2", "-sha256",
         "-extfile", ext, "-out", os.path.join(d, name + ".pem"))


def generate(d, names):
    """CA, a server certificate for the names (DNS names and IP literals) and a client certificate."""
    os.makedirs(d, exist_ok=True)
    _key(os.path.join(d, "ca.key"))
    _run("req", "-x509", "-new", "-key", os.path.join(d, "ca.key"), "-subj", "/CN=Fake Gateway Test CA",
         "-days", "2", "-sha256", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out", os.path.join(d, "ca.pem"))
    alt = []
    for n in names:
        try:
            ipaddress.ip_address(n)
            alt.append("IP:" + n)
        except ValueError:
            alt.append("DNS:" + n)
    _sign(d, "server", names[0], ["basicConstraints=CA:FALSE", "extendedKeyUsage=serverAuth",
                                  "subjectAltName=" + ",".join(alt)])
    _sign(d, "client", "test-client", ["basicConstraints=CA:FALSE", "extendedKeyUsage=clientAuth"])
    with open(os.path.join(d, "server-chain.pem"), "w") as out:
        for part in ("server.pem", "ca.pem"):
            with open(os.path.join(d, part)) as f:
                out.write(f.read())
    return {k: os.path.join(d, v) for k, v in (("ca", "ca.pem"), ("cert", "server-chain.pem"),
                                                ("key", "server.key"), ("client_cert", "client.pem"),
                                                ("client_key", "client.key"))}
