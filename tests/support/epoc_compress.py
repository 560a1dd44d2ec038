"""Encoders for the guest platform's two compression schemes, for the test tools
that write images (the E32 writer, the ROM generator).

deflate(data): the platform's deflate variant, one stream; deflate_tokens(tokens)
writes the stream of the literals and matches given. Bits are written most
significant first. The stream starts with the code lengths of 285 literal/length
symbols (0-255 literals, 256-283 length codes, 284 end of stream) and 44 distance
symbols, coded with a fixed 29-symbol meta code: meta symbols 0 and 1 are the digits
1 and 2 of a run count of the previous length (most significant digit first), a meta
symbol m of 2 or more takes the length at position m-1 of a move-to-front list of
the values 0-27. Then the data: literals, and length codes (each followed by its
extra bits, a distance code and the distance's extra bits). A code c below 8 stands
for the value c; from 8 on, e = c/4 - 1 extra bits follow and the value is ((c - 4e)
<< e) + extra. Lengths are value + 3 (3-258), distances value + 1 (1-4096, the
window). Huffman codes are canonical, at most 27 bits.

bytepair_block(data): byte-pair blocks: a 10-byte head (two 32-bit words that
readers skip, then the 16-bit page count), the 16-bit compressed size of every
page, then the pages. Each page is at most 4096 bytes of input, compressed by
replacing frequent byte pairs with byte values the page does not otherwise need:
a count n of pairs, then (when n is not 0) an escape byte and the pair table,
as n (token, first, second) triples below 32 pairs or a 32-byte token bitmap and
n (first, second) pairs from 32 on, then the data, in which the escape byte makes
the next byte a literal.
"""

import heapq
import struct

# Deflate variant

LITERALS = 256
LENGTH_CODES = 28
LITLEN_CODES = LITERALS + LENGTH_CODES + 1
END_OF_STREAM = LITLEN_CODES - 1
DISTANCE_CODES = 44
WINDOW = 4096
MIN_MATCH = 3
MAX_MATCH = 258
MAX_CODE_LENGTH = 27

META_LENGTHS = [2, 3, 2, 3, 4, 4, 5, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 9, 10, 11, 12, 14, 15, 15, 15, 15, 15, 16, 16]


class bit_writer:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def write(self, value, bits):
        for i in range(bits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.count = 0

    def finish(self):
        if self.count:
            self.out.append(self.acc << (8 - self.count))
            self.acc = 0
            self.count = 0
        return bytes(self.out)


def canonical_codes(lengths):
    """(code, length) per symbol: shorter codes first, equal lengths in symbol order."""
    codes = [None] * len(lengths)
    code = 0
    for length in range(1, max(lengths + [0]) + 1):
        for symbol, l in enumerate(lengths):
            if l == length:
                codes[symbol] = (code, length)
                code += 1
        code <<= 1
    return codes


def huffman_lengths(freqs, limit=MAX_CODE_LENGTH):
    """Code lengths of at most limit bits; a single used symbol gets length 1."""
    used = [s for s, f in enumerate(freqs) if f]
    lengths = [0] * len(freqs)
    if not used:
        return lengths
    if len(used) == 1:
        lengths[used[0]] = 1
        return lengths
    scale = 0
    while True:
        heap = [(max(1, freqs[s] >> scale), i, [s]) for i, s in enumerate(used)]
        heapq.heapify(heap)
        depth = {s: 0 for s in used}
        tie = len(used)
        while len(heap) > 1:
            fa, _, a = heapq.heappop(heap)
            fb, _, b = heapq.heappop(heap)
            for s in a + b:
                depth[s] += 1
            heapq.heappush(heap, (fa + fb, tie, a + b))
            tie += 1
        if max(depth.values()) <= limit:
            for s in used:
                lengths[s] = depth[s]
            return lengths
        scale += 1  # flatten the frequencies until the deepest code fits


def value_code(value):
    """(code, extra bit count, extra bits) of a length or distance value."""
    if value < 8:
        return value, 0, 0
    e = value.bit_length() - 3
    return 4 * e + (value >> e), e, value & ((1 << e) - 1)


def write_run(bits, run, meta):
    digits = []
    while run > 0:
        if run & 1:
            digits.append(0)  # digit 1
            run = (run - 1) // 2
        else:
            digits.append(1)  # digit 2
            run = (run - 2) // 2
    for d in reversed(digits):
        bits.write(*meta[d])


def write_lengths(bits, lengths):
    meta = canonical_codes(META_LENGTHS)
    mtf = list(range(MAX_CODE_LENGTH + 1))
    last = 0
    run = 0
    for length in lengths:
        if length == last:
            run += 1
            continue
        write_run(bits, run, meta)
        run = 0
        position = mtf.index(length)
        bits.write(*meta[position + 1])
        mtf.pop(position)
        mtf.insert(0, length)
        last = length
    write_run(bits, run, meta)


def lz77(data):
    """Literals as ints, matches as (length, distance), greedy with hash chains."""
    tokens = []
    heads = {}
    prev = {}
    i = 0
    n = len(data)

    def insert(at):
        if at + MIN_MATCH <= n:
            key = data[at:at + MIN_MATCH]
            prev[at] = heads.get(key)
            heads[key] = at

    while i < n:
        best_len = 0
        best_dist = 0
        if i + MIN_MATCH <= n:
            limit = min(MAX_MATCH, n - i)
            candidate = heads.get(data[i:i + MIN_MATCH])
            chain = 0
            while candidate is not None and i - candidate <= WINDOW and chain < 64:
                length = 0
                while length < limit and data[candidate + length] == data[i + length]:
                    length += 1
                if length > best_len:
                    best_len, best_dist = length, i - candidate
                    if length == limit:
                        break
                candidate = prev.get(candidate)
                chain += 1
        if best_len >= MIN_MATCH:
            tokens.append((best_len, best_dist))
            for k in range(best_len):
                insert(i + k)
            i += best_len
        else:
            tokens.append(data[i])
            insert(i)
            i += 1
    return tokens


def deflate(data):
    return deflate_tokens(lz77(bytes(data)))


def deflate_tokens(tokens):
    """One stream of literals (ints) and matches ((length, distance), length 3-258, distance
    1-4096), as lz77 gives them or as a writer that knows its data's repeats makes them."""
    freqs = [0] * (LITLEN_CODES + DISTANCE_CODES)
    coded = []
    for t in tokens:
        if isinstance(t, int):
            freqs[t] += 1
            coded.append(t)
            continue
        length, distance = t
        lc = value_code(length - MIN_MATCH)
        dc = value_code(distance - 1)
        freqs[LITERALS + lc[0]] += 1
        freqs[LITLEN_CODES + dc[0]] += 1
        coded.append((lc, dc))
    freqs[END_OF_STREAM] += 1
    lengths = huffman_lengths(freqs[:LITLEN_CODES]) + huffman_lengths(freqs[LITLEN_CODES:])
    litlen = canonical_codes(lengths[:LITLEN_CODES])
    dist = canonical_codes(lengths[LITLEN_CODES:])

    bits = bit_writer()
    write_lengths(bits, lengths)
    for t in coded:
        if isinstance(t, int):
            bits.write(*litlen[t])
            continue
        (lcode, lbits, lextra), (dcode, dbits, dextra) = t
        bits.write(*litlen[LITERALS + lcode])
        bits.write(lextra, lbits)
        bits.write(*dist[dcode])
        bits.write(dextra, dbits)
    bits.write(*litlen[END_OF_STREAM])
    return bits.finish()


# Byte-pair

PAGE = 4096


def bytepair_page(page):
    """One compressed page. Tokens are byte values that the page holds least often;
    their own occurrences, and those of the escape byte, are written escaped."""
    page = bytes(page)
    counts = [0] * 256
    for b in page:
        counts[b] += 1
    order = sorted(range(256), key=lambda v: (counts[v], v))
    escape = order[0]
    # Sequence items: a byte (pairable), ("t", token) or ("e", byte) for an escaped byte.
    seq = [("e", b) if b == escape else b for b in page]
    pairs = []
    used = {escape}
    in_pairs = set()
    candidates = [v for v in order[1:]]
    while len(pairs) < 255:
        freq = {}
        i = 0
        while i + 1 < len(seq):
            a, b = seq[i], seq[i + 1]
            if not (isinstance(a, tuple) and a[0] == "e") and not (isinstance(b, tuple) and b[0] == "e"):
                key = (a, b)
                freq[key] = freq.get(key, 0) + 1
                if i + 2 < len(seq) and seq[i + 2] == b and a == b:
                    i += 1  # do not count an overlapping run twice
            i += 1
        if not freq:
            break
        (a, b), best = max(freq.items(), key=lambda kv: kv[1])
        token = next((v for v in candidates if v not in used and v not in in_pairs), None)
        if token is None:
            break
        table_cost = 3 if len(pairs) < 31 else 2
        if len(pairs) == 31:
            table_cost += 32 - 31  # the bitmap form replaces the triples
        cost = sum(1 for x in seq if x == token) + table_cost
        if best <= cost:
            break
        seq = [("e", x) if x == token else x for x in seq]
        out = []
        i = 0
        while i < len(seq):
            if i + 1 < len(seq) and seq[i] == a and seq[i + 1] == b:
                out.append(("t", token))
                i += 2
            else:
                out.append(seq[i])
                i += 1
        seq = out
        used.add(token)
        for half in (a, b):
            if isinstance(half, int):
                in_pairs.add(half)
        pairs.append((token, a, b))

    def byte_of(item):
        return item[1] if isinstance(item, tuple) else item

    body = bytearray()
    for item in seq:
        if isinstance(item, tuple) and item[0] == "e":
            body += bytes([escape, item[1]])
        else:
            body.append(byte_of(item))
    if not pairs:
        return bytes([0]) + bytes(page)
    head = bytearray([len(pairs), escape])
    if len(pairs) < 32:
        for token, a, b in pairs:
            head += bytes([token, byte_of(a), byte_of(b)])
    else:
        bitmap = bytearray(32)
        for token, _, _ in pairs:
            bitmap[token >> 3] |= 1 << (token & 7)
        head += bitmap
        for token, a, b in sorted(pairs):
            head += bytes([byte_of(a), byte_of(b)])
    return bytes(head + body)


def bytepair_block(data):
    data = bytes(data)
    pages = [bytepair_page(data[i:i + PAGE]) for i in range(0, len(data), PAGE)]
    body = b"".join(pages)
    head = struct.pack("<iiH", len(data), len(body), len(pages))
    head += b"".join(struct.pack("<H", len(p)) for p in pages)
    return head + body
