"""Zavora demo: imports the engine and exercises what it offers so far."""
import zvpi._sys as zv

print("zvpi._sys exports:", ", ".join(zv.__all__))
print("factorial(20) =", zv.factorial(20))
print("fibonacci(92) =", zv.fibonacci(92))
