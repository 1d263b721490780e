"""Cases for the two-scalar curve computation, worked out with plain affine
arithmetic (x and y, Python integers) on y^2 = x^3 + 486662 x^2 + x modulo
2^255 - 19. Prints one line per case: v, h, public key and the expected x of
v*P + h*G, each as 32 bytes little-endian in hex (0 for infinity)."""
import random

p = 2**255 - 19
A = 486662
L = 2**252 + 27742317777372353535851937790883648493


def rhs(x):
    return (x * x * x + A * x * x + x) % p


def even_root(a):
    a %= p
    if a == 0:
        return 0
    r = pow(a, (p + 3) // 8, p)
    if r * r % p != a:
        r = r * pow(2, (p - 1) // 4, p) % p
    if r * r % p != a:
        return None
    return r if r % 2 == 0 else p - r


def add(P, Q):
    if P is None:
        return Q
    if Q is None:
        return P
    (x1, y1), (x2, y2) = P, Q
    if x1 == x2:
        if (y1 + y2) % p == 0:
            return None
        lam = (3 * x1 * x1 + 2 * A * x1 + 1) * pow(2 * y1, -1, p) % p
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, p) % p
    x3 = (lam * lam - A - x1 - x2) % p
    return (x3, (lam * (x1 - x3) - y1) % p)


def mul(k, P):
    R = None
    for bit in bin(k)[2:]:
        R = add(R, R)
        if bit == "1":
            R = add(R, P)
    return R


G = (9, even_root(rhs(9)))


def point(key):
    x = int.from_bytes(key, "little") % p
    y = even_root(rhs(x))
    return None if y is None else (x, y)


def expected(v, h, key):
    P = point(key)
    if P is None:
        return 0
    R = add(mul(v, P), mul(h, G))
    return 0 if R is None else R[0]


def le(n):
    return (n % 2**256).to_bytes(32, "little")


rng = random.Random(20261218)


def curve_key():
    while True:
        x = rng.randrange(p)
        if even_root(rhs(x)) is not None:
            return le(x)


cases = []
for _ in range(60):
    cases.append((rng.getrandbits(256), rng.getrandbits(256), curve_key()))
key = curve_key()
a = rng.randrange(1, L)
aG = le(mul(a, G)[0])
small_order = [0, 1, p - 1, 325606250916557431795983626356110631294008115727848805560023387167927233504,
               39382357235489614581723060781553021112529911719440698176882885853963445705823]
for v, h in [(0, 0), (0, 1), (1, 0), (2**256 - 1, 2**256 - 1), (2**255, 5), (L, L), (L - 1, 1)]:
    cases.append((v, h, key))
for x in small_order + [9, pow(9, -1, p), p, p + 9, 2**255 + 77, 2**256 - 1]:
    for v, h in [(0, 0), (1, 0), (3, 7), (rng.getrandbits(256), rng.getrandbits(256))]:
        cases.append((v, h, le(x)))
# v*a + h = 0 modulo L: the sum is the point at infinity.
h = rng.randrange(L)
cases.append(((-h * pow(a, -1, L)) % L, h, aG))
cases.append(((-h * pow(a, -1, L)) % L + L, h, aG))
# x values that are not on the curve.
for x in range(2, 40):
    if even_root(rhs(x)) is None:
        cases.append((5, 6, le(x)))
        break

for v, h, key in cases:
    print(le(v).hex(), le(h).hex(), key.hex(), le(expected(v, h, key)).hex())
