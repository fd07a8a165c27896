"""ISO 2709 records written from their fields, for the bundled samples
(tools/make-samples.py) and the fuzz seed corpus (fuzz/make-corpus).

Texts are encoded in code page 866; bytes are taken as they are.
"""

FT = b"\x1e"  # field terminator
SF = b"\x1f"  # subfield delimiter
RT = b"\x1d"  # record terminator


def encode(text):
    return text.encode("cp866") if isinstance(text, str) else text


def data_field(indicators, subfields):
    """A data field body: the indicators, then 0x1F, code and data per
    (code, data) subfield."""
    body = encode(indicators)
    for code, data in subfields:
        body += SF + encode(code) + encode(data)
    return body


def iso2709(fields, swapped=False, base_shift=0, lengths=None, starts=None,
            kind="nam"):
    """A record from (tag, body) pairs; bodies get their terminators here.
    The base address is odd unless `base_shift` moves it; `lengths` and
    `starts` replace the directory's numbers; `kind` is positions 5 to 7 of
    the leader (status, type, level)."""
    directory = b""
    data = b""
    for i, (tag, body) in enumerate(fields):
        field = encode(body) + FT
        length = len(field) if lengths is None else lengths[i]
        start = len(data) if starts is None else starts[i]
        if swapped:
            directory += encode(tag) + b"%05d%04d" % (start, length)
        else:
            directory += encode(tag) + b"%04d%05d" % (length, start)
        data += field
    base = 24 + len(directory) + 1 + base_shift
    total = base + len(data) + 1
    leader = b"%05d%s  22%05d i 4500" % (total, encode(kind), base)
    assert len(leader) == 24
    return leader + directory + FT + data + RT
