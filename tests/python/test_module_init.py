"""zvpi._sys is initialised once per process: every later initialisation, in the main interpreter or in
a sub-interpreter, fails with ImportError and leaves the first module working. Each case runs in a
fresh process, with a timeout so that a hang fails instead of stalling the suite."""
import subprocess
import sys
import textwrap

import pytest

REFUSAL = "zvpi._sys may only be initialized once per interpreter process"

# Runs in the second interpreter; prints through the file descriptor, since a sub-interpreter has
# its own sys.stdout.
SECOND_IMPORT = textwrap.dedent(
    """
    import os
    try:
        import zvpi._sys
    except ImportError as error:
        os.write(1, f"ImportError: {error}\\n".encode())
    else:
        os.write(1, b"imported again\\n")
    """
)


def run(code):
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def test_reimport_after_removal_from_sys_modules_is_refused():
    lines = run(
        f"""
        import sys
        import zvpi._sys as first
        del sys.modules["zvpi._sys"]
        exec({SECOND_IMPORT!r})
        print(first.factorial(5), first.__all__[0])
        """
    )
    assert lines == [f"ImportError: {REFUSAL}", "120 Instance"]


def test_import_in_a_sub_interpreter_is_refused():
    lines = run(
        f"""
        import zvpi._sys as first
        from zvpi.api import InstanceCreateInfo
        from zvpi.api.ext.zvlog import LogCreateInfoEXT
        records = []
        instance = first._zv_create_instance(InstanceCreateInfo(
            enabled_extensions=["__EXT_zavora_logger"], ext=[LogCreateInfoEXT(0, records.append)]))
        code = {SECOND_IMPORT!r}
        try:
            import _testcapi
            _testcapi.run_in_subinterp(code)
        except ImportError:
            try:
                import _xxsubinterpreters as interpreters
            except ImportError:
                try:
                    import _interpreters as interpreters
                except ImportError:
                    print("no sub-interpreters")
                    raise SystemExit
            interpreter = interpreters.create()
            interpreters.run_string(interpreter, code)
            interpreters.destroy(interpreter)
        count = len(records)
        del instance
        print(len(records) == count + 1, records[-1]["message"].startswith("Tearing down"))
        """
    )
    if lines == ["no sub-interpreters"]:
        pytest.skip("this interpreter offers no way to run a sub-interpreter")
    assert lines == [f"ImportError: {REFUSAL}", "True True"]
