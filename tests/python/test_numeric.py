import pytest

from zvpi import _sys


@pytest.mark.parametrize(
    "function, n, expected",
    [
        (_sys.factorial, 0, 1),
        (_sys.factorial, 1, 1),
        (_sys.factorial, 20, 2432902008176640000),
        (_sys.factorial, True, 1),
        (_sys.fibonacci, 0, 0),
        (_sys.fibonacci, 1, 1),
        (_sys.fibonacci, 2, 1),
        (_sys.fibonacci, 92, 7540113804746346429),
    ],
)
def test_values(function, n, expected):
    assert function(n) == expected


def test_keyword_argument_and_index_protocol():
    class Five:
        def __index__(self):
            return 5

    assert _sys.factorial(n=5) == 120
    assert _sys.fibonacci(Five()) == 5


@pytest.mark.parametrize("function, n", [(_sys.factorial, 21), (_sys.fibonacci, 93), (_sys.factorial, 2**64 - 1)])
def test_result_overflow(function, n):
    with pytest.raises(OverflowError, match="^integer overflow$"):
        function(n)


@pytest.mark.parametrize("n", [-1, 2**64])
def test_argument_out_of_range_keeps_the_interpreters_overflow_error(n):
    with pytest.raises(OverflowError) as raised:
        _sys.factorial(n)
    assert str(raised.value) != "integer overflow"


def test_wrong_argument_type_names_the_argument():
    with pytest.raises(TypeError, match=r"^argument 'n': 'float' object cannot be interpreted as an integer$"):
        _sys.factorial(2.5)


@pytest.mark.parametrize("call", [lambda: _sys.factorial(), lambda: _sys.factorial(1, 2), lambda: _sys.fibonacci(m=1),
                                  lambda: _sys.fibonacci(1, n=1)])
def test_argument_binding_errors(call):
    with pytest.raises(TypeError):
        call()


def test_signatures_and_docstrings():
    import inspect

    assert str(inspect.signature(_sys.factorial)) == "(n)"
    assert _sys.factorial.__doc__ == "Computes the factorial of a number."
    assert _sys.fibonacci.__doc__ == "Computes the fibonacci of a number."
    assert _sys.factorial.__text_signature__ == "(n)"
