"""The one place the window tests write rows into a library and read them back.

The same shape as library_builder.hpp: a test names a table, its columns and their values; the
statements are written here. A `where` maps a column to the value it must equal (None matches
NULL), or "column op" (e.g. "original_path LIKE", "source_kind <>") to the value compared with
that operator. Reads give rows as tuples, as sqlite3's fetchall does.
"""
import sqlite3


def connect(path, timeout=5.0):
    return sqlite3.connect(path, timeout=timeout)


def _condition(where):
    if not where:
        return "", []
    parts = []
    for key, value in where.items():
        if " " in key:
            parts.append(f"{key} ?")
        else:
            parts.append(f"{key} IS ?" if value is None else f"{key} = ?")
    return " WHERE " + " AND ".join(parts), list(where.values())


def insert(db, table, **columns):
    """One row; its rowid."""
    names = ", ".join(columns)
    marks = ", ".join("?" for _ in columns)
    cursor = db.execute(f"INSERT INTO {table} ({names}) VALUES ({marks})", list(columns.values()))
    return cursor.lastrowid


def insert_rows(db, table, columns, rows):
    """Several rows of the same columns, each row's values in the order of `columns`."""
    names = ", ".join(columns)
    marks = ", ".join("?" for _ in columns)
    db.executemany(f"INSERT INTO {table} ({names}) VALUES ({marks})", rows)


def update(db, table, values, where=None):
    """Sets `values` on the rows matching `where`; how many rows changed."""
    assignments = ", ".join(f"{name} = ?" for name in values)
    condition, params = _condition(where)
    cursor = db.execute(f"UPDATE {table} SET {assignments}{condition}",
                        list(values.values()) + params)
    return cursor.rowcount


def erase(db, table, where=None):
    condition, params = _condition(where)
    return db.execute(f"DELETE FROM {table}{condition}", params).rowcount


def rows(db, table, columns, where=None, order_by=""):
    """Every matching row as a tuple of `columns` (names or expressions such as "COUNT(*)")."""
    condition, params = _condition(where)
    sql = f"SELECT {', '.join(columns)} FROM {table}{condition}"
    if order_by:
        sql += f" ORDER BY {order_by}"
    return db.execute(sql, params).fetchall()


def count(db, table, where=None):
    return rows(db, table, ["COUNT(*)"], where)[0][0]


def checkpoint(db):
    """Moves everything in the library's log into its file, so that the file alone is whole."""
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")


def as_before_step(db, step, made_after=()):
    """The library as a program that knew steps up to `step` left it: the later steps' records
    and the tables they made (`made_after`) are taken out, so that a start runs them again."""
    db.execute("DELETE FROM schema_version WHERE version > ?", (step,))
    for table in made_after:
        db.execute(f'DROP TABLE IF EXISTS "{table}"')


def integrity(db):
    """SQLite's integrity check of the whole library: "ok", or its first finding."""
    return db.execute("PRAGMA integrity_check").fetchone()[0]


def run_requests(db, requests):
    """Runs each request ({"op": "rows" | "insert_rows" | "update" | "erase", "table": ...,
    and the arguments of that function}) in one transaction; the last read's rows."""
    out = []
    with db:
        for request in requests:
            op, table = request["op"], request["table"]
            where = request.get("where")
            if op == "rows":
                out = rows(db, table, request["columns"], where, request.get("order_by", ""))
            elif op == "insert_rows":
                insert_rows(db, table, request["columns"], request["rows"])
            elif op == "update":
                update(db, table, request["values"], where)
            elif op == "erase":
                erase(db, table, where)
            else:
                raise ValueError(f"unknown request: {op}")
    return [list(row) for row in out]


if __name__ == "__main__":
    # For tests in other languages: library_tables.py LIBRARY REQUESTS_JSON prints the rows as
    # JSON.
    import json
    import sys

    library = connect(sys.argv[1])
    try:
        print(json.dumps(run_requests(library, json.loads(sys.argv[2]))))
    finally:
        library.close()
