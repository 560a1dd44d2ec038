#!/usr/bin/env python3
"""Writes messaging index databases with SQLite itself, from the index's layout (table IndexEntry
with its parent index, and VersionTable holding the schema version 2), for the tests and the
fuzz target of the messaging index. The fuzz target's seeds go to corpus/:

    sound.db            the root's service, two folders below it and a message, as the index
                        keeps them
    endless_view.db     IndexEntry replaced by a view over a recursive query without end
    endless_trigger.db  a sound IndexEntry, with an insert trigger on VersionTable that runs a
                        query without end, and no version row, so that the index's insert of
                        it succeeds
    long_text.db        a child of the root whose description holds one character more than an
                        entry may (16,777,215), and a sound child
    damaged_page.db     a database of no tables whose first page says its cells start past its
                        end: its empty schema reads, and the damage shows once a table is made

and beside them, too large for a fuzzer to mutate:

    long_texts.db       four children of the root with such descriptions, and a sound child
    deep_chain.db       a sound index with a chain of 100,000 folders below the local service,
                        each the parent of the next and a visible folder of its own

The rollback journals beside an index go to journal/: SQLite's own, copied with its database
while a transaction that rewrote every entry was open (own.db and own.db-journal), and a header
of SQLite's form whose replay would grow its database to 2^31 pages of 4 KiB, 8 TiB
(grow.db-journal, 4 KiB). The fuzz target of the index with files dropped beside it takes the
database's length (32 bits, little-endian) and the database, then per file a byte for when it is
dropped, a byte for its name, its length (32 bits, little-endian) and its bytes; its seeds go to
journal_corpus/: the own journal, the growing one, the own journal naming a super-journal, one
of another magic, and one SQLite does not replay whose end names a super-journal, beside a
database whose first page's free space is damaged, all dropped as the journal before the index
opens; the growing journal naming a super-journal dropped once the index is open, and again
under another spelling with a write-ahead log after it was used.

Usage: make_indexes.py OUTPUT_DIR
"""

import argparse
import shutil
import sqlite3
import struct
from pathlib import Path

SCHEMA = [
    "CREATE TABLE IndexEntry(id INTEGER,parentId INTEGER,serviceId INTEGER,mtmId INTEGER,type INTEGER,"
    "date INTEGER,data INTEGER,size INTEGER,error INTEGER,mtmData1 INTEGER,mtmData2 INTEGER,mtmData3 INTEGER,"
    "relatedId INTEGER,bioType INTEGER,pcSyncCount INTEGER,reserved INTEGER,visibleParent INTEGER,"
    "description TEXT,details TEXT,PRIMARY KEY (id))",
    "CREATE INDEX IndexEntry_ParentIndex ON IndexEntry(parentId)",
    "CREATE TABLE VersionTable(version INTEGER PRIMARY KEY)",
    "INSERT INTO VersionTable VALUES (2)",
]

ROOT = 0x1000
SERVICE = 0x10000F68
FOLDER = 0x10000F69
MESSAGE = 0x10000F6A
LOCAL_MTM = 0x10000F71
SMS_MTM = 0x1000102C
VISIBLE_FOLDER = 0x04000000
ENTRY_TEXT_MAX = 0x00FFFFFF

# id, parent, service, type, mtm, data, visible parent, description, details.
ENTRIES = [
    (ROOT, -1, ROOT, 0x10000F67, 0x10000F67, VISIBLE_FOLDER, -1, "", ""),
    (0x1001, ROOT, 0x1001, SERVICE, LOCAL_MTM, VISIBLE_FOLDER, ROOT, "Local", ""),
    (0x1002, 0x1001, 0x1001, FOLDER, LOCAL_MTM, VISIBLE_FOLDER, 0x1001, "Inbox", "In"),
    (0x1003, 0x1001, 0x1001, FOLDER, LOCAL_MTM, VISIBLE_FOLDER, 0x1001, "Outbox", ""),
    (0x100000, 0x1002, 0x1001, MESSAGE, SMS_MTM, 0, 0x1002, "hello", "+358"),
]


def insert(db, entries):
    # The table's columns go id, parentId, serviceId, mtmId, type.
    db.executemany("INSERT INTO IndexEntry VALUES (?, ?, ?, ?, ?, 0, ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, ?, ?, ?)",
                   [(i, p, s, m, t, d, v, desc, det) for i, p, s, t, m, d, v, desc, det in entries])


def write(path, build, encoding="UTF-16le"):
    path.unlink(missing_ok=True)
    db = sqlite3.connect(path)
    db.execute(f"PRAGMA encoding='{encoding}'")
    for statement in SCHEMA:
        db.execute(statement)
    insert(db, ENTRIES)
    build(db)
    db.commit()
    db.close()


def endless_view(db):
    db.execute("DROP TABLE IndexEntry")
    db.execute("CREATE VIEW IndexEntry AS WITH RECURSIVE endless(id) AS (SELECT 1 UNION ALL SELECT id + 1 "
               "FROM endless) SELECT id FROM endless")


def endless_trigger(db):
    # Without its version row, which the index inserts again on every open.
    db.execute("DELETE FROM VersionTable")
    db.execute("CREATE TRIGGER endless AFTER INSERT ON VersionTable BEGIN SELECT count(*) FROM (WITH RECURSIVE "
               "endless(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM endless) SELECT i FROM endless); END")


def long_texts(count):
    def build(db):
        long_text = "x" * (ENTRY_TEXT_MAX + 1)
        insert(db, [(0x200000 + k, ROOT, 0x1001, FOLDER, LOCAL_MTM, 0, ROOT, long_text, "") for k in range(count)] +
               [(0x200000 + count, ROOT, 0x1001, FOLDER, LOCAL_MTM, 0, ROOT, "short", "")])
    return build


def one_page(path):
    """The bytes of a database of no tables, one page long, as SQLite writes it at path."""
    path.unlink(missing_ok=True)
    db = sqlite3.connect(path)
    db.execute("PRAGMA user_version = 1")
    db.commit()
    db.close()
    return bytearray(path.read_bytes())


def damaged_page(path):
    data = one_page(path)
    # The first page's b-tree header follows the 100-byte file header; bytes 5 and 6 of it give
    # where the cell content starts, and 0 stands for 65,536, past a page of 4,096 bytes.
    data[105:107] = b"\0\0"
    path.write_bytes(bytes(data))


CHAIN_LENGTH = 100000
CHAIN_FIRST = 0x200000


def deep_chain(db):
    rows = []
    for k in range(CHAIN_LENGTH):
        parent = 0x1001 if k == 0 else CHAIN_FIRST + k - 1
        rows.append((CHAIN_FIRST + k, parent, 0x1001, FOLDER, LOCAL_MTM, VISIBLE_FOLDER, parent, "deep", ""))
    insert(db, rows)


JOURNAL_MAGIC = bytes([0xD9, 0xD5, 0x05, 0xF9, 0x20, 0xA1, 0x63, 0xD7])


def journal_header(pages, page_size=4096, sector_size=512, records=0):
    return JOURNAL_MAGIC + struct.pack(">IIIII", records, 0x12345678, pages, sector_size, page_size)


def own_journal(folder):
    """A database and the hot journal SQLite leaves beside it when a transaction that rewrote
    every entry was open: the copies are taken before the transaction is rolled back."""
    path = folder / "own.db"
    write(path, lambda db: None)
    db = sqlite3.connect(path, isolation_level=None)
    # Every page the transaction changes goes to the file at once, after its first copy in the
    # journal.
    db.execute("PRAGMA cache_size=1")
    db.execute("BEGIN")
    db.execute("UPDATE IndexEntry SET description = 'rewritten ' || id")
    db.execute("INSERT INTO IndexEntry (id, parentId, description) SELECT id + 0x10000000, parentId, "
               "printf('%.2000c', 'x') FROM IndexEntry")
    kept = folder / "kept"
    kept.mkdir(exist_ok=True)
    shutil.copyfile(path, kept / "own.db")
    shutil.copyfile(folder / "own.db-journal", kept / "own.db-journal")
    db.execute("ROLLBACK")
    db.close()
    shutil.move(kept / "own.db", path)
    shutil.move(kept / "own.db-journal", folder / "own.db-journal")
    kept.rmdir()


def super_record(name):
    """What SQLite appends to a journal of a transaction over several databases: the page number
    of the lock page, the super-journal's name, its length, its checksum and the magic."""
    encoded = name.encode()
    return struct.pack(">I", 0x40000000 // 4096 + 1) + encoded + struct.pack(">II", len(encoded),
                                                                              sum(encoded)) + JOURNAL_MAGIC


# The names the fuzz target drops files under, by the byte that picks them.
DROP_JOURNAL, DROP_WAL, DROP_JOURNAL_CAPITALISED = 0, 1, 3


def dropped(when, name, data):
    return struct.pack("<BBI", when, name, len(data)) + data


def journal_seed(path, database, journal, *later):
    path.write_bytes(struct.pack("<I", len(database)) + database + dropped(0, DROP_JOURNAL, journal) + b"".join(later))


def journals(out):
    folder = out / "journal"
    folder.mkdir(parents=True, exist_ok=True)
    own_journal(folder)
    grow = journal_header(0x80000000)
    (folder / "grow.db-journal").write_bytes(grow + bytes(4096 - len(grow)))
    seeds = out / "journal_corpus"
    seeds.mkdir(parents=True, exist_ok=True)
    own_db = (folder / "own.db").read_bytes()
    own = (folder / "own.db-journal").read_bytes()
    journal_seed(seeds / "own", own_db, own)
    journal_seed(seeds / "grow", own_db, (folder / "grow.db-journal").read_bytes())
    journal_seed(seeds / "super", own_db, own + super_record("ulmaro-fuzz-super-journal"))
    journal_seed(seeds / "other_magic", own_db, b"\x01" + own[1:])
    hostile = (folder / "grow.db-journal").read_bytes() + super_record("ulmaro-fuzz-super-journal")
    (seeds / "later").write_bytes(struct.pack("<I", len(own_db)) + own_db + dropped(1, DROP_JOURNAL, hostile) +
                                  dropped(2, DROP_JOURNAL_CAPITALISED, hostile) + dropped(2, DROP_WAL, own))
    # A journal SQLite does not replay (its first byte 0) that ends naming a super-journal, beside
    # a database whose damage shows only once a table is written into its first page: SQLite
    # writes that transaction's journal over the start of the file and, rolling it back, reads the
    # file's end.
    damaged = out / "journal" / "damaged_free_space.db"
    data = one_page(damaged)
    # Bytes 1 and 2 of the first page's b-tree header give its first free block: one near the
    # page's end that claims 2,000 bytes.
    data[101:103] = struct.pack(">H", 4000)
    data[4000:4004] = struct.pack(">HH", 0, 2000)
    journal_seed(seeds / "stale_super", bytes(data), bytes(65536) + super_record("ulmaro-fuzz-super-journal"))
    damaged.unlink()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", metavar="OUT_DIR", type=Path, help="the folder to write into")
    out = parser.parse_args().out
    corpus = out / "corpus"
    corpus.mkdir(parents=True, exist_ok=True)
    write(corpus / "sound.db", lambda db: None)
    write(corpus / "endless_view.db", endless_view)
    write(corpus / "endless_trigger.db", endless_trigger)
    # Kept as UTF-8, so that their texts take the fewest bytes.
    write(corpus / "long_text.db", long_texts(1), "UTF-8")
    damaged_page(corpus / "damaged_page.db")
    write(out / "long_texts.db", long_texts(4), "UTF-8")
    write(out / "deep_chain.db", deep_chain)
    journals(out)


if __name__ == "__main__":
    main()
