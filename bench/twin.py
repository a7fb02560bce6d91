"""Writes one generated program twice: as our assembly text and as LLVM IR, instruction for
instruction and block for block, so the two engines are measured on the same work.

Every function has exactly `PER_FUNCTION` instructions (terminators included) over three blocks:
an entry that sets up, a loop that carries its state in phis, and an exit that returns. The loop
body mixes integer and float arithmetic, compares, selects, casts, loads and stores,
getelementptr into a struct and into an array, and calls of the previous function.

    python3 bench/twin.py INSTRUCTIONS OUT_STEM    # writes OUT_STEM.zv and OUT_STEM.ll
"""
import random
import sys

PER_FUNCTION = 100
STRUCT_ZV = "{i64, fp64, [8 x i64]}"
STRUCT_LL = "{i64, double, [8 x i64]}"
# Our spelling, LLVM's spelling; the overflow policy "wrap" is LLVM's plain arithmetic.
INT_BINARY = [("iadd.wrap", "add"), ("isub.wrap", "sub"), ("imul.wrap", "mul"), ("and", "and"),
              ("or", "or"), ("xor", "xor")]
INT_DIVISION = [("idiv.signed", "sdiv"), ("irem.unsigned", "urem")]
FLOAT_BINARY = [("fadd", "fadd"), ("fsub", "fsub"), ("fmul", "fmul"), ("fdiv", "fdiv")]
ICMP = ["eq", "ne", "ugt", "uge", "ult", "ule", "sgt", "sge", "slt", "sle"]
FCMP = ["oeq", "ogt", "oge", "olt", "ole", "one", "ueq", "ugt", "uge", "ult", "ule", "une", "ord"]


class Function:
    """One function, written into both texts at once."""

    def __init__(self, n, rng, zv, ll):
        self.n, self.rng, self.zv, self.ll = n, rng, zv, ll
        self.count = 0
        self.reg = 0
        # The latest value of each type, so every operand is defined and the text type-checks.
        self.i64, self.fp, self.i1, self.ptr, self.i32 = "%a", "%x", "%c0", "%p", "%n32"

    def new(self):
        self.reg += 1
        return f"%v{self.reg}"

    def line(self, zv, ll):
        self.zv.append(f"  {zv}\n")
        self.ll.append(f"  {ll}\n")
        self.count += 1

    def int_const(self):
        return str(self.rng.randrange(-1000, 1000))

    def float_const(self):
        # Exactly representable, since LLVM refuses a decimal that a double cannot hold.
        return f"{self.rng.randrange(1000)}.{self.rng.choice(['0', '125', '25', '5', '75'])}"

    def body_instruction(self):
        pick = self.rng.randrange(16)
        d = self.new()
        if pick <= 3:
            ours, theirs = self.rng.choice(INT_BINARY)
            rhs = self.int_const() if pick == 0 else "%i"
            rhs_zv = f"i64 {rhs}" if pick == 0 else rhs
            self.line(f"{d}: i64 = {ours} {self.i64}, {rhs_zv}", f"{d} = {theirs} i64 {self.i64}, {rhs}")
            self.i64 = d
        elif pick == 4:
            ours, theirs = self.rng.choice(INT_DIVISION)
            k = str(self.rng.randrange(1, 100))
            self.line(f"{d}: i64 = {ours} {self.i64}, i64 {k}", f"{d} = {theirs} i64 {self.i64}, {k}")
            self.i64 = d
        elif pick <= 6:
            ours, theirs = self.rng.choice(FLOAT_BINARY)
            k = self.float_const()
            self.line(f"{d}: fp64 = {ours} {self.fp}, fp64 {k}", f"{d} = {theirs} double {self.fp}, {k}")
            self.fp = d
        elif pick == 7:
            cc = self.rng.choice(ICMP)
            self.line(f"{d}: i1 = icmp.{cc} {self.i64}, %acc", f"{d} = icmp {cc} i64 {self.i64}, %acc")
            self.i1 = d
        elif pick == 8:
            cc = self.rng.choice(FCMP)
            self.line(f"{d}: i1 = fcmp.{cc} {self.fp}, %facc", f"{d} = fcmp {cc} double {self.fp}, %facc")
            self.i1 = d
        elif pick == 9:
            self.line(f"{d}: i64 = select {self.i1}, {self.i64}, %acc",
                      f"{d} = select i1 {self.i1}, i64 {self.i64}, i64 %acc")
            self.i64 = d
        elif pick == 10:
            kind = self.rng.randrange(4)
            if kind == 0:
                self.line(f"{d}: i32 = cast.trunc {self.i64}", f"{d} = trunc i64 {self.i64} to i32")
                self.i32 = d
            elif kind == 1:
                self.line(f"{d}: i64 = cast.sext {self.i32}", f"{d} = sext i32 {self.i32} to i64")
                self.i64 = d
            elif kind == 2:
                self.line(f"{d}: fp64 = cast.sitofp {self.i64}", f"{d} = sitofp i64 {self.i64} to double")
                self.fp = d
            else:
                self.line(f"{d}: i64 = cast.fptosi {self.fp}", f"{d} = fptosi double {self.fp} to i64")
                self.i64 = d
        elif pick == 11:
            field = self.rng.randrange(2)
            if field == 0:
                self.line(f"{d}: ptr = getelementptr {STRUCT_ZV}, %p, i64 0, i32 0",
                          f"{d} = getelementptr {STRUCT_LL}, ptr %p, i64 0, i32 0")
            else:
                self.line(f"{d}: ptr = getelementptr {STRUCT_ZV}, %p, i64 0, i32 2, %j",
                          f"{d} = getelementptr {STRUCT_LL}, ptr %p, i64 0, i32 2, i64 %j")
            self.ptr = d
        elif pick == 12:
            self.line(f"{d}: ptr = getelementptr [8 x i64], %p, i64 0, %j",
                      f"{d} = getelementptr [8 x i64], ptr %p, i64 0, i64 %j")
            self.ptr = d
        elif pick == 13:
            self.line(f"{d}: i64 = load {self.ptr}, align 8", f"{d} = load i64, ptr {self.ptr}, align 8")
            self.i64 = d
        elif pick == 14:
            self.reg -= 1
            self.line(f"store {self.ptr}, {self.i64}, align 8", f"store i64 {self.i64}, ptr {self.ptr}, align 8")
        else:
            callee = f"f{max(self.n - 1, 0)}"
            self.line(f"{d}: i64 = invoke ptr {callee}, {self.i64}, %acc, {self.ptr}, {self.fp}",
                      f"{d} = call i64 @{callee}(i64 {self.i64}, i64 %acc, ptr {self.ptr}, double {self.fp})")
            self.i64 = d

    def label(self, name):
        self.zv.append(f"{name}:\n")
        self.ll.append(f"{name}:\n")

    def write(self):
        n = self.n
        self.zv.append(f"define i64 f{n}(%a: i64, %b: i64, %p: ptr, %x: fp64) {{\n")
        self.ll.append(f"define i64 @f{n}(i64 %a, i64 %b, ptr %p, double %x) {{\n")
        self.label("entry")
        self.line("%c0: i1 = icmp.slt %a, %b", "%c0 = icmp slt i64 %a, %b")
        self.line("%n32: i32 = cast.trunc %b", "%n32 = trunc i64 %b to i32")
        self.line("jump loop", "br label %loop")
        self.label("loop")
        self.line("%i: i64 = phi [i64 0, entry], [%inext, loop]", "%i = phi i64 [0, %entry], [%inext, %loop]")
        self.line("%acc: i64 = phi [%a, entry], [%accnext, loop]", "%acc = phi i64 [%a, %entry], [%accnext, %loop]")
        self.line("%facc: fp64 = phi [%x, entry], [%faccnext, loop]",
                  "%facc = phi double [%x, %entry], [%faccnext, %loop]")
        self.line("%j: i64 = and %i, i64 7", "%j = and i64 %i, 7")
        tail = 8  # the loop's own bookkeeping below, and the exit block
        while self.count < PER_FUNCTION - tail:
            self.body_instruction()
        self.line(f"%accnext: i64 = iadd.wrap %acc, {self.i64}", f"%accnext = add i64 %acc, {self.i64}")
        self.line(f"%faccnext: fp64 = fadd %facc, {self.fp}", f"%faccnext = fadd double %facc, {self.fp}")
        self.line("%inext: i64 = iadd.wrap %i, i64 1", "%inext = add i64 %i, 1")
        self.line("%done: i1 = icmp.sge %inext, %b", "%done = icmp sge i64 %inext, %b")
        self.line("branch %done, exit, loop", "br i1 %done, label %exit, label %loop")
        self.label("exit")
        self.line("%whole: i64 = cast.fptosi %faccnext", "%whole = fptosi double %faccnext to i64")
        self.line("%r: i64 = select %c0, %accnext, %whole", "%r = select i1 %c0, i64 %accnext, i64 %whole")
        self.line("ret %r", "ret i64 %r")
        assert self.count == PER_FUNCTION
        self.zv.append("}\n\n")
        self.ll.append("}\n\n")


def generate(instructions, seed=42):
    """Returns (our assembly text, LLVM IR text) of `instructions` instructions (a multiple of
    `PER_FUNCTION`)."""
    rng = random.Random(seed)
    zv, ll = [], []
    for n in range(instructions // PER_FUNCTION):
        Function(n, rng, zv, ll).write()
    return "".join(zv), "".join(ll)


if __name__ == "__main__":
    ours, theirs = generate(int(sys.argv[1]))
    with open(sys.argv[2] + ".zv", "w") as out:
        out.write(ours)
    with open(sys.argv[2] + ".ll", "w") as out:
        out.write(theirs)
