"""Keys that never leave their hardware: signing through a PKCS#11 token named by a pkcs11: URI
and through a key held by an SSH agent, as a user does it. Each test makes a throw-away SoftHSM2
token (its own SOFTHSM2_CONF and token directory) with keys imported from openssl-made keys, and
a throw-away ssh-agent that it ends by its process id; signatures are checked with openssl."""

import base64
import os
import re
import socket
import subprocess
import time

import pytest

from conftest import MARKER, Workspace, clean_env, finish, openssl, press, start

SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
SOFTHSM_REGISTERED = os.path.exists("/usr/share/p11-kit/modules/softhsm2.module")
PIN, SO_PIN = "4321", "87654321"
VALID = "alpha: 1\nbeta: 2\n"

needs_softhsm = pytest.mark.skipif(
    not (os.path.exists(SOFTHSM_MODULE) and os.path.exists("/usr/bin/softhsm2-util")),
    reason="softhsm2 is not installed")
needs_agent = pytest.mark.skipif(not os.path.exists("/usr/bin/ssh-agent"), reason="openssh-client is not installed")


class Key:
    """An RSA key made by openssl: its PKCS#8 PEM (for softhsm2-util and ssh-add), its PKCS#8
    DER (the same key as a file kestrov signs with) and its public key."""

    def __init__(self, directory, bits=2048, name="key"):
        self.pem = directory / f"{name}.pem"
        self.der = directory / f"{name}.der"
        self.public = directory / f"{name}.pub"
        openssl("genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{bits}", "-out", self.pem)
        os.chmod(self.pem, 0o600)
        openssl("pkcs8", "-topk8", "-nocrypt", "-in", self.pem, "-outform", "DER", "-out", self.der)
        openssl("pkey", "-in", self.pem, "-pubout", "-out", self.public)

    def fingerprint(self):
        spki = openssl("pkey", "-pubin", "-in", self.public, "-outform", "DER")
        import hashlib
        return "sha256:" + hashlib.sha256(spki).hexdigest()


class Tokens:
    """SoftHSM2 tokens of this test alone."""

    def __init__(self, directory):
        (directory / "tokens").mkdir()
        self.conf = directory / "softhsm2.conf"
        self.conf.write_text(f"directories.tokendir = {directory}/tokens\nobjectstore.backend = file\n"
                             "log.level = ERROR\n")

    def util(self, *args):
        subprocess.run(["softhsm2-util", *args], env={**os.environ, "SOFTHSM2_CONF": str(self.conf)},
                       check=True, capture_output=True)

    def add(self, label):
        self.util("--init-token", "--free", "--label", label, "--so-pin", SO_PIN, "--pin", PIN)

    def import_key(self, token, key, label, id_hex):
        self.util("--import", str(key.pem), "--token", token, "--label", label, "--id", id_hex, "--pin", PIN)


class Agent:
    """An OpenSSH agent on a socket of this test, ended by its process id."""

    def __init__(self, directory):
        self.socket = str(directory / "agent.sock")
        # A key added with confirmation asks through SSH_ASKPASS; /bin/false always declines.
        env = {"PATH": "/usr/bin:/bin", "SSH_ASKPASS": "/bin/false", "SSH_ASKPASS_REQUIRE": "force",
               "DISPLAY": ":0"}
        self.process = subprocess.Popen(["ssh-agent", "-D", "-a", self.socket], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not self.accepts() and time.monotonic() < deadline:
            time.sleep(0.01)

    def accepts(self):
        with socket.socket(socket.AF_UNIX) as probe:
            try:
                probe.connect(self.socket)
                return True
            except OSError:
                return False

    def add(self, key, confirm=False):
        subprocess.run(["ssh-add", *(["-c"] if confirm else []), str(key.pem)],
                       env={**os.environ, "SSH_AUTH_SOCK": self.socket}, check=True, capture_output=True)
        listed = subprocess.run(["ssh-add", "-l", "-E", "sha256"], env={**os.environ, "SSH_AUTH_SOCK": self.socket},
                                check=True, capture_output=True, text=True).stdout
        return listed.splitlines()[-1].split()[1]

    def end(self):
        self.process.terminate()
        self.process.wait()


@pytest.fixture
def key(tmp_path):
    return Key(tmp_path)


@pytest.fixture
def tokens(tmp_path):
    return Tokens(tmp_path)


@pytest.fixture
def agent(tmp_path):
    running = Agent(tmp_path)
    yield running
    running.end()


@pytest.fixture
def key_on_token(tokens, key):
    """The token "signing" with `key` on it, which uri() names."""
    tokens.add("signing")
    tokens.import_key("signing", key, "k", "01")


@pytest.fixture
def token_in_use(workspace, key_on_token):
    """The token of `key_on_token`, named by the workspace's signing_key, and in.txt that the
    validator accepts."""
    configure(workspace, uri())
    workspace.write("in.txt", VALID)


@pytest.fixture
def workspace(tmp_path, key):
    """A workspace whose configuration gets its signing_key from each test."""
    (tmp_path / "ws").mkdir()
    return Workspace(tmp_path / "ws", key.der, None)


def uri(attributes="token=signing", module=None):
    module = module or ("module-name=softhsm2" if SOFTHSM_REGISTERED else f"module-path={SOFTHSM_MODULE}")
    return f"pkcs11:{attributes}?{module}"


def configure(workspace, signing_key):
    text = workspace.config.read_text()
    text = re.sub(r"signing_key: .*", lambda _: f"signing_key: '{signing_key}'", text)
    workspace.config.write_text(text)


def env_for(tokens=None, agent=None, pin=None, **extra):
    env = clean_env(**extra)
    env.pop("SSH_AUTH_SOCK", None)
    env.pop("KESTROV_PIN", None)
    if tokens:
        env["SOFTHSM2_CONF"] = str(tokens.conf)
    if agent:
        env["SSH_AUTH_SOCK"] = agent.socket
    if pin is not None:
        env["KESTROV_PIN"] = pin
    return env


def openssl_verifies(signed, key, directory):
    """openssl's verdict on a signed file: the content part and the Base64 block, taken apart as
    the layout says, checked with `openssl dgst -sha256 -verify`."""
    text = signed.decode()
    content, _, block = text.partition(MARKER)
    (directory / "content").write_bytes(content.rstrip(" ")[:-2].encode())
    (directory / "signature").write_bytes(base64.b64decode("".join(block.split())))
    done = subprocess.run(["openssl", "dgst", "-sha256", "-verify", str(key.public), "-signature",
                           str(directory / "signature"), str(directory / "content")], capture_output=True)
    return done.returncode == 0


def error_lines(result):
    return result.stderr.decode().splitlines()


# --- Signing through each route -------------------------------------------------------------

@needs_softhsm
@pytest.mark.parametrize("pin_from", ["pin-value", "pin-source", "KESTROV_PIN"])
@pytest.mark.parametrize("module", ["module-name", "module-path"])
def test_signs_through_a_token_and_openssl_verifies(workspace, tokens, key, tmp_path, pin_from, module):
    if module == "module-name" and not SOFTHSM_REGISTERED:
        pytest.skip("softhsm2 is not registered with p11-kit")
    tokens.add("signing")
    tokens.import_key("signing", key, "release", "a1")
    named = f"module-name=softhsm2" if module == "module-name" else f"module-path={SOFTHSM_MODULE}"
    pin_file = tmp_path / "pin"
    pin_file.write_text(PIN + "\n")
    os.chmod(pin_file, 0o600)
    query = {"pin-value": f"&pin-value={PIN}", "pin-source": f"&pin-source=file:{pin_file}", "KESTROV_PIN": ""}
    configure(workspace, uri("token=signing", named + query[pin_from]))
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "-o", "out", "in.txt",
                           env=env_for(tokens, pin=PIN if pin_from == "KESTROV_PIN" else None))
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith(b"Signed file\n")
    signed = workspace.read("out")
    assert openssl_verifies(signed, key, tmp_path)
    # Byte for byte what the same key as a file gives.
    configure(workspace, str(key.der))
    assert workspace.run("sign", "-o", "from-file", "in.txt").returncode == 0
    assert workspace.read("from-file") == signed


@needs_agent
def test_signs_through_the_agent_and_openssl_verifies(workspace, agent, key, tmp_path):
    fingerprint = agent.add(key)
    configure(workspace, f"ssh-agent:{fingerprint}")
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "-o", "out", "in.txt", env=env_for(agent=agent))
    assert result.returncode == 0, result.stderr
    assert openssl_verifies(workspace.read("out"), key, tmp_path)


@needs_softhsm
def test_template_signs_through_a_token(workspace, tokens, key, tmp_path):
    tokens.add("signing")
    tokens.import_key("signing", key, "release", "a1")
    configure(workspace, uri())
    result = workspace.run("template", "-s", "-o", "new", env=env_for(tokens, pin=PIN))
    assert result.returncode == 0, result.stderr
    assert openssl_verifies(workspace.read("new"), key, tmp_path)


# --- What a URI must name, and the candidates when it names more -----------------------------

@needs_softhsm
def test_a_uri_that_matches_two_tokens_lists_them(workspace, tokens, key, tmp_path):
    tokens.add("alpha")
    tokens.add("beta")
    tokens.import_key("alpha", key, "k", "01")
    tokens.import_key("beta", Key(tmp_path, name="other"), "k", "01")
    configure(workspace, uri(""))
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "-o", "out", "in.txt", env=env_for(tokens, pin=PIN))
    assert result.returncode == 1
    lines = error_lines(result)
    assert lines[0] == "Error: Failed to use signing key: the pkcs11: URI matches 2 tokens; add token= or serial="
    assert len(lines) == 3
    # In the module's order of slots, which is not the order the tokens were made in.
    assert sorted(re.sub(r"serial=[^;?]*", "serial=S", line) for line in lines[1:]) == [
        f"  pkcs11:token=alpha;serial=S?{uri('').split('?')[1]}",
        f"  pkcs11:token=beta;serial=S?{uri('').split('?')[1]}"]
    # Each listed URI names one token, and signs.
    configure(workspace, next(line for line in lines[1:] if "token=alpha;" in line).strip())
    assert workspace.run("sign", "-o", "out", "in.txt", env=env_for(tokens, pin=PIN)).returncode == 0
    assert openssl_verifies(workspace.read("out"), key, tmp_path)


@needs_softhsm
def test_a_uri_that_matches_two_keys_lists_them_before_asking_for_a_pin(workspace, tokens, key, tmp_path):
    tokens.add("signing")
    tokens.import_key("signing", key, "first key", "01")
    tokens.import_key("signing", Key(tmp_path, name="other"), "second", "02")
    configure(workspace, uri())
    workspace.write("in.txt", VALID)
    # No PIN and no terminal: the ambiguity is what is reported, since no PIN could settle it.
    result = workspace.run("sign", "-o", "out", "in.txt", env=env_for(tokens))
    assert result.returncode == 1
    lines = error_lines(result)
    assert lines[0] == "Error: Failed to use signing key: more than one private key matches; add object= or id="
    assert sorted(re.sub(r"serial=[^;]*", "serial=S", line) for line in lines[1:]) == [
        f"  pkcs11:token=signing;serial=S;object=first%20key;id=%01?{uri('').split('?')[1]}",
        f"  pkcs11:token=signing;serial=S;object=second;id=%02?{uri('').split('?')[1]}"]
    configure(workspace, lines[1].strip())
    assert workspace.run("sign", "-o", "out", "in.txt", env=env_for(tokens, pin=PIN)).returncode == 0


@needs_softhsm
def test_an_unknown_module_names_the_registered_ones(workspace, tokens):
    configure(workspace, "pkcs11:token=signing?module-name=no-such-module")
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "-o", "out", "in.txt", env=env_for(tokens, pin=PIN))
    assert result.returncode == 1
    message = result.stderr.decode()
    prefix = "Error: Failed to use signing key: no PKCS#11 module named 'no-such-module' is registered; registered: "
    assert message.startswith(prefix)
    registered = message[len(prefix):].strip().split(", ")
    assert registered == sorted(registered)
    if SOFTHSM_REGISTERED:
        assert "softhsm2" in registered
    assert workspace.files() == ["in.txt"]


@pytest.mark.parametrize("signing_key, message", [
    ("pkcs11:token=signing", "the pkcs11: URI names no module: add module-name= (a module registered with "
                             "p11-kit) or module-path="),
    ("pkcs11:token=%zz?module-name=softhsm2&pin-value=secret",
     "'pkcs11:token=%zz?module-name=softhsm2&pin-value=***' is not a valid pkcs11: URI: "),
    ("ssh-agent:MD5:00", "'ssh-agent:MD5:00' names no key: write ssh-agent:SHA256:... as ssh-add -l prints it"),
])
def test_values_that_name_no_key_are_refused(workspace, signing_key, message):
    configure(workspace, signing_key)
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "-o", "out", "in.txt", env=env_for(pin=PIN))
    assert result.returncode == 1
    assert result.stderr.decode().startswith("Error: Failed to use signing key: " + message)
    assert b"secret" not in result.stderr


# --- The PIN -----------------------------------------------------------------------------------

@needs_softhsm
@pytest.mark.usefixtures("token_in_use")
def test_a_wrong_pin_is_not_retried_and_the_next_run_is_warned(workspace, tokens):
    result = workspace.run("sign", "-o", "out", "in.txt", env=env_for(tokens, pin="0000"))
    assert result.returncode == 1
    assert re.fullmatch(r"Error: Failed to use signing key: wrong PIN for token 'signing'"
                        r"(; only a few tries are left)?\n", result.stderr.decode())
    assert workspace.files() == ["in.txt"]
    result = workspace.run("sign", "-o", "out", "in.txt", env=env_for(tokens, pin=PIN))
    assert result.returncode == 0
    assert result.stderr == b"Warning: token 'signing' has only a few PIN tries left\n"


@needs_softhsm
@pytest.mark.parametrize("args", [[], ["--no-input"]])
@pytest.mark.usefixtures("token_in_use")
def test_without_a_pin_source_and_no_terminal_the_run_says_what_to_set(workspace, tokens, args):
    result = workspace.run("sign", *args, "-o", "out", "in.txt", env=env_for(tokens))
    assert result.returncode == 1
    assert result.stderr == (b"Error: token 'signing' needs a PIN and there is no terminal to ask for it: "
                             b"set KESTROV_PIN or pin-source\n")
    assert workspace.files() == ["in.txt"]


@needs_softhsm
def test_a_pin_file_that_others_can_read_is_refused(workspace, tokens, key, tmp_path):
    tokens.add("signing")
    tokens.import_key("signing", key, "k", "01")
    pin_file = tmp_path / "pin"
    pin_file.write_text(PIN)
    os.chmod(pin_file, 0o644)
    configure(workspace, uri("token=signing") + f"&pin-source=file:{pin_file}")
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "-o", "out", "in.txt", env=env_for(tokens, pin=PIN))
    assert result.returncode == 1
    assert result.stderr.decode() == (f"Error: Failed to use signing key: the PIN file {pin_file} can be read or "
                                      f"changed by others (mode 0644): chmod 600 {pin_file}\n")


@needs_softhsm
@pytest.mark.usefixtures("token_in_use")
def test_the_pin_prompt_reads_without_echo(workspace, tokens, key, tmp_path):
    child = start(workspace, "sign", "-o", "out", "in.txt", env=env_for(tokens, NO_COLOR="1", TERM="xterm"))
    child.expect_exact(b"Enter PIN for token 'signing': ")
    press(child, *PIN, "\r")
    status, _, screen = finish(child)
    assert status == 0, screen
    assert PIN.encode() not in screen
    assert openssl_verifies(workspace.read("out"), key, tmp_path)


@needs_softhsm
@pytest.mark.usefixtures("token_in_use")
def test_ctrl_c_at_the_pin_prompt_ends_the_run_with_130(workspace, tokens):
    child = start(workspace, "sign", "-o", "out", "in.txt", env=env_for(tokens, NO_COLOR="1", TERM="xterm"))
    child.expect_exact(b"Enter PIN for token 'signing': ")
    press(child, "1", "\x03")
    status, _, _ = finish(child)
    assert status == 130
    assert workspace.files() == ["in.txt"]


def test_a_rejected_file_never_opens_the_token(workspace):
    # A module that does not exist: opening the token would fail at once, so status 3 shows that
    # the rejection came first and nothing of the token route ran.
    configure(workspace, "pkcs11:token=signing?module-path=/nonexistent/pkcs11.so")
    workspace.write("in.txt", "alpha: invalid\n")
    result = workspace.run("sign", "--no-input", "-o", "out", "in.txt", env=env_for(pin=PIN))
    assert result.returncode == 3
    assert b"PKCS#11" not in result.stderr and b"PIN" not in result.stderr


@needs_softhsm
@pytest.mark.usefixtures("token_in_use")
def test_a_rejected_file_never_asks_for_the_pin(workspace, tokens):
    workspace.write("in.txt", "alpha: invalid\n")
    child = start(workspace, "sign", "-o", "out", "in.txt", env=env_for(tokens, NO_COLOR="1", TERM="xterm"))
    child.expect_exact(b"> Edit file")
    press(child, "q")
    status, _, screen = finish(child)
    assert status == 0
    assert b"PIN" not in screen


# --- The agent ---------------------------------------------------------------------------------

@needs_agent
def test_an_agent_without_the_key_lists_the_keys_it_holds(workspace, agent, tmp_path):
    held = agent.add(Key(tmp_path, name="other"))
    fingerprint = "SHA256:" + "A" * 43  # of no key the agent holds
    configure(workspace, f"ssh-agent:{fingerprint}")
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "-o", "out", "in.txt", env=env_for(agent=agent))
    assert result.returncode == 1
    assert error_lines(result) == [
        f"Error: Failed to use signing key: no key in the agent matches {fingerprint} (ssh-add -l lists them)",
        f"  ssh-agent:{held} (ssh-rsa, {tmp_path}/other.pem)"]


@needs_agent
def test_no_agent_socket(workspace, key):
    configure(workspace, "ssh-agent:SHA256:" + "A" * 43)
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "-o", "out", "in.txt", env=env_for())
    assert result.returncode == 1
    assert result.stderr == b"Error: Failed to use signing key: SSH_AUTH_SOCK is not set\n"


@needs_agent
def test_an_agent_that_refuses_to_sign(workspace, agent, key):
    fingerprint = agent.add(key, confirm=True)
    configure(workspace, f"ssh-agent:{fingerprint}")
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "-o", "out", "in.txt", env=env_for(agent=agent))
    assert result.returncode == 1
    assert result.stderr == b"Error: Failed to sign content: the agent refused to sign\n"
    assert workspace.files() == ["in.txt"]


# --- The rest of the tool ----------------------------------------------------------------------

@needs_softhsm
@needs_agent
@pytest.mark.parametrize("route", ["token", "agent"])
@pytest.mark.usefixtures("key_on_token")
def test_pubkey_prints_the_public_half_without_a_pin(workspace, tokens, agent, key, route):
    reference = uri() if route == "token" else f"ssh-agent:{agent.add(key)}"
    for args in (["pubkey", "-k", reference], ["-c", str(workspace.config), "pubkey"]):
        configure(workspace, reference)
        result = workspace.run(*args, env=env_for(tokens, agent))
        assert result.returncode == 0, result.stderr
        assert result.stdout == key.public.read_bytes()
    fingerprint = workspace.run("pubkey", "--fingerprint", "-k", reference, env=env_for(tokens, agent))
    assert fingerprint.stdout.decode() == key.fingerprint() + "\n"


@needs_softhsm
@needs_agent
@pytest.mark.parametrize("route", ["token", "agent"])
@pytest.mark.usefixtures("key_on_token")
def test_verify_trusts_the_public_half_of_the_signing_key(workspace, tokens, agent, key, route):
    configure(workspace, str(key.der))
    workspace.write("in.txt", VALID)
    assert workspace.run("sign", "-o", "signed", "in.txt").returncode == 0
    configure(workspace, uri() if route == "token" else f"ssh-agent:{agent.add(key)}")
    # No PIN anywhere: verifying never logs in.
    result = workspace.run("verify", "signed", env=env_for(tokens, agent))
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode() == f"signed: OK (key {key.fingerprint()})\n"
    result = workspace.run("check", "--verify", "signed", env=env_for(tokens, agent))
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("signing_key, words", [
    ("pkcs11:token=signing?module-name=softhsm2",
     "names a key on a PKCS#11 token (make it with the token's own tools, then find its URI with kestrov keys)"),
    ("ssh-agent:SHA256:abc", "names a key in an SSH agent (make it with ssh-keygen and add it with ssh-add)"),
])
def test_keygen_makes_key_files_only(workspace, signing_key, words):
    configure(workspace, signing_key)
    result = workspace.run("keygen", "-b", "2048")
    assert result.returncode == 1
    assert result.stderr.decode() == (f"Error: keygen makes key files only, and '{signing_key}' {words}; "
                                      "pass --output FILE for a key file\n")
    assert workspace.files() == []


@needs_softhsm
@needs_agent
def test_keys_lists_what_tokens_and_the_agent_offer(workspace, tokens, agent, key, tmp_path):
    other = Key(tmp_path, bits=3072, name="other")
    tokens.add("signing")
    tokens.import_key("signing", key, "release", "a1")
    tokens.import_key("signing", other, "next", "a2")
    held = agent.add(other)
    module = [] if SOFTHSM_REGISTERED else ["--module", SOFTHSM_MODULE]
    result = workspace.run("keys", *module, env=env_for(tokens, agent))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.decode().splitlines()
    module_query = uri("").split("?")[1]
    pattern = (rf"(sha256:[0-9a-f]{{64}})  (\d+)-bit  (pkcs11:token=signing;serial=[0-9a-f]+;object=(\w+);"
               rf"id=%A[12]\?{re.escape(module_query)})")
    token_lines = [re.fullmatch(pattern, line) for line in lines[:2]]
    assert all(token_lines), lines
    by_label = {m.group(4): m for m in token_lines}
    assert by_label["release"].group(1, 2) == (key.fingerprint(), "2048")
    assert by_label["next"].group(1, 2) == (other.fingerprint(), "3072")
    assert lines[2:] == [f"{other.fingerprint()}  3072-bit  ssh-agent:{held}  ({tmp_path}/other.pem)"]
    # Without a login, the token's private keys are hidden; their public objects stand for them.
    assert "token 'signing' hides its private keys until a login" in result.stderr.decode()

    # A listed URI is a signing_key value as it stands.
    configure(workspace, by_label["release"].group(3))
    workspace.write("in.txt", VALID)
    assert workspace.run("sign", "-o", "out", "in.txt", env=env_for(tokens, pin=PIN)).returncode == 0
    assert openssl_verifies(workspace.read("out"), key, tmp_path)

    logged_in = workspace.run("keys", "--login", *module, env=env_for(tokens, pin=PIN))
    assert logged_in.returncode == 0, logged_in.stderr
    assert sorted(logged_in.stdout.decode().splitlines()) == sorted(lines[:2])
    assert b"hides its private keys" not in logged_in.stderr
    assert b"no SSH agent keys listed: SSH_AUTH_SOCK is not set" in logged_in.stderr


def test_keys_with_a_module_that_does_not_load(workspace):
    result = workspace.run("keys", "--module", "/nonexistent/pkcs11.so", env=env_for())
    assert result.returncode == 1
    assert result.stderr.decode().startswith(
        "Error: Failed to list signing keys: the PKCS#11 module '/nonexistent/pkcs11.so' cannot be loaded")
