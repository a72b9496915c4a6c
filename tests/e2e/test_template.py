"""`kestrov template` without a terminal: generate, edit, validate, sign and save."""

from conftest import clean_env, verify_signed


def test_saves_the_validated_template_unsigned(workspace):
    result = workspace.run("template")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"\nSaved template limit file\n", b"")
    # The generator's final line feed goes with the trimming of the content part.
    assert workspace.read("limits") == b"alpha: 1\nbeta: 2"


def test_sign_option_appends_a_verifiable_signature(workspace):
    result = workspace.run("template", "--sign", "-o", "signed")
    assert result.returncode == 0
    assert verify_signed(workspace.read("signed"), workspace.public_key) == "alpha: 1\nbeta: 2"
    assert workspace.files() == ["signed"]


def test_edit_option_opens_the_editor_before_validation(workspace):
    (workspace.path / "scripts" / "generator.py").write_text('print("alpha: invalid")\n')
    result = workspace.run("template", "-e", env=clean_env(VISUAL=workspace.editor("fixing")))
    assert result.returncode == 0, result.stderr
    assert workspace.read("limits") == b"alpha: fixed"


def test_without_generator_nothing_runs(workspace):
    workspace.config.write_text(f"schema_validator: {workspace.path}/scripts/validator.py\n")
    (workspace.path / "scripts" / "validator.py").write_text("open('ran', 'w')\n")
    result = workspace.run("template")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"Error: No example generator configured ('template_generator')\n"
    assert workspace.files() == []


# "-" is standard output: it carries exactly the file, and the report moves to standard error.
# A file named "-" that stands in the directory is neither asked about nor touched.
def test_dash_output_is_standard_output(workspace):
    workspace.write("-", "a file named dash")
    result = workspace.run("template", "-o", "-")
    assert (result.returncode, result.stdout, result.stderr) == (
        0, b"alpha: 1\nbeta: 2", b"\nSaved template limit file\n")
    result = workspace.run("-d", "template", "--sign", "--output=-")
    assert result.returncode == 0
    assert verify_signed(result.stdout, workspace.public_key) == "alpha: 1\nbeta: 2"
    assert b"DEBUG" in result.stderr and result.stderr.endswith(b"\nSaved template limit file\n")
    assert workspace.files() == ["-"] and workspace.read("-") == b"a file named dash"
