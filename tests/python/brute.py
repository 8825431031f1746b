"""The order counts by brute force, for small alphabets and n.

The count of alphabet a at n = 21 + 7k + i is a trilinear kernel of the
full vectors V_j = B^j(ramp) divided by a power of the span q = a + 3.  Here
B is applied as its explicit matrix, min(i+1, j+1) (q - max(i+1, j+1)), and
every kernel is evaluated as its defining sum over pairs or triples of
positions (Cauchy-Binet for the contractions).  The generators do neither:
they keep vectors divided by their content, use prefix sums, run on
residues; nothing here is shared with them."""

from itertools import combinations, product


def transfer(v, q):
    size = len(v)
    return [sum(min(i + 1, j + 1) * (q - max(i + 1, j + 1)) * v[i] for i in range(size))
            for j in range(size)]


def det3(a, b, c):
    return (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
            + a[2] * (b[0] * c[1] - b[1] * c[0]))


def columns(X):
    return list(zip(*X))


def contraction(X, Y):
    # det of the matrix of dot products = sum over position triples of the
    # products of the two minors.
    x, y = columns(X), columns(Y)
    return sum(det3(x[a], x[b], x[c]) * det3(y[a], y[b], y[c])
               for a, b, c in combinations(range(len(x)), 3))


def weighted_min(X, Y):
    # Every trilinear term weighted by its smallest position counted from 1.
    x = columns(X)
    return sum((min(p) + 1) * Y[0][p[0]] * Y[1][p[1]] * Y[2][p[2]] * det3(x[p[0]], x[p[1]], x[p[2]])
               for p in product(range(len(x)), repeat=3))


def pair_sums(X, w, d):
    x = columns(X)
    first = second = 0
    for q, p in combinations(range(len(w)), 2):
        term = w[p] * det3(d, x[q], x[p])
        first += term
        second += (p - q) * term
    return first, second


def triple_sums(X, w):
    x = columns(X)
    first = second = 0
    for r, q, p in combinations(range(len(w)), 3):
        term = (w[p] * w[q] ** 3 - w[p] ** 3 * w[q]) * det3(x[r], x[q], x[p])
        first += term
        second += (q - r) * term
    assert first % 6 == 0 and second % 6 == 0
    return first // 6, second // 6


def brute_counts(limit, start, alphabet):
    """{n: order count} for n from the effective start to limit."""
    q = alphabet + 3
    size = q - 1
    ramp = list(range(1, size + 1))
    r = ramp[::-1]
    Br = transfer(r, q)
    B2r = transfer(Br, q)
    B2ones = transfer(transfer([1] * size, q), q)
    first = start if alphabet == 1 else max(start, 2 * alphabet + 5)
    V = [ramp]
    counts = {}
    k = 0
    while 21 + 7 * k <= limit:
        while len(V) < k + 5:
            V.append(transfer(V[-1], q))
        n0 = 21 + 7 * k
        if n0 + 6 >= first:
            lower = (V[k + 2], V[k + 1], V[k])
            upper = (V[k + 3], V[k + 2], V[k + 1])
            raw = (V[k + 4], V[k + 3], V[k + 2])
            d = tuple(sum(a * b for a, b in zip(V[j], r)) for j in (k + 3, k + 2, k + 1))
            numerators = ([contraction(lower, (r, Br, B2r)), weighted_min(lower, (r, Br, B2r))]
                          + list(triple_sums(upper, r)) + list(pair_sums(raw, r, d))
                          + [contraction(upper, (r, Br, B2ones))])
            exponents = (2 * k + 6, 2 * k + 6, 2 * k + 5, 2 * k + 5, 2 * k + 7, 2 * k + 7,
                         2 * k + 8)
            for i in range(7):
                n = n0 + i
                if first <= n <= limit:
                    value, rest = divmod(numerators[i], q ** exponents[i])
                    assert rest == 0 and value > 0, (alphabet, n)
                    counts[n] = value
        k += 1
    return counts
