#!/usr/bin/env python3
"""Writes a suite container as another suite application would: the core
database and the time tracker's projection, under the core.lock protocol, with
nothing but Python's standard library.

usage: independent_writer.py CONTAINER
"""
import json
import os
import sqlite3
import sys
import time

CORE_V1 = """
CREATE TABLE contacts (
  id TEXT PRIMARY KEY, displayName TEXT NOT NULL,
  emails TEXT NOT NULL DEFAULT '[]', phones TEXT NOT NULL DEFAULT '[]',
  orgId TEXT, notes TEXT, mergedRefs TEXT NOT NULL DEFAULT '[]',
  createdAt DATETIME NOT NULL, updatedAt DATETIME NOT NULL);
CREATE TABLE organizations (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, domain TEXT, vatId TEXT, address TEXT,
  createdAt DATETIME NOT NULL, updatedAt DATETIME NOT NULL);
CREATE TABLE engagements (
  id TEXT PRIMARY KEY, title TEXT NOT NULL, orgId TEXT, contactId TEXT,
  status TEXT NOT NULL DEFAULT 'active', defaultHourlyRate DOUBLE, currencyCode TEXT,
  createdAt DATETIME NOT NULL, updatedAt DATETIME NOT NULL);
CREATE TABLE edges (
  id TEXT PRIMARY KEY, fromUrn TEXT NOT NULL, toUrn TEXT NOT NULL, type TEXT NOT NULL,
  propsJSON TEXT, createdBy TEXT NOT NULL, createdAt DATETIME NOT NULL,
  UNIQUE(fromUrn, toUrn, type));
CREATE INDEX idx_edges_from ON edges(fromUrn);
CREATE INDEX idx_edges_to   ON edges(toUrn);
CREATE TABLE event_log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL, urn TEXT NOT NULL,
  payloadJSON TEXT NOT NULL DEFAULT '{}', app TEXT NOT NULL, ts DATETIME NOT NULL);
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO meta(key, value) VALUES ('minSeq', '0');
CREATE TABLE action_registry (
  actionId TEXT PRIMARY KEY, app TEXT NOT NULL, title TEXT NOT NULL,
  paramSchemaJSON TEXT NOT NULL, dispatchJSON TEXT NOT NULL, updatedAt DATETIME NOT NULL);
"""
CORE_V2 = "ALTER TABLE organizations ADD COLUMN color TEXT"

PROJ_V1 = """
CREATE TABLE nodes (
  rowid INTEGER PRIMARY KEY,
  urn TEXT NOT NULL UNIQUE, type TEXT NOT NULL, app TEXT NOT NULL,
  title TEXT NOT NULL, subtitle TEXT, timestamp DATETIME,
  propsJSON TEXT NOT NULL DEFAULT '{}', searchText TEXT NOT NULL DEFAULT '',
  updatedAt DATETIME NOT NULL);
CREATE VIRTUAL TABLE nodes_fts USING fts5(
  searchText, content='nodes', content_rowid='rowid');
CREATE TRIGGER nodes_ai AFTER INSERT ON nodes BEGIN
  INSERT INTO nodes_fts(rowid, searchText) VALUES (new.rowid, new.searchText);
END;
CREATE TRIGGER nodes_ad AFTER DELETE ON nodes BEGIN
  INSERT INTO nodes_fts(nodes_fts, rowid, searchText) VALUES ('delete', old.rowid, old.searchText);
END;
CREATE TRIGGER nodes_au AFTER UPDATE ON nodes BEGIN
  INSERT INTO nodes_fts(nodes_fts, rowid, searchText) VALUES ('delete', old.rowid, old.searchText);
  INSERT INTO nodes_fts(rowid, searchText) VALUES (new.rowid, new.searchText);
END;
"""

LIFETIME = 30.0


def stamp(seconds):
    """The stored date text: yyyy-MM-dd HH:mm:ss.SSS in UTC."""
    whole = int(seconds)
    millis = int(round((seconds - whole) * 1000))
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(whole)) + ".%03d" % millis


class CoreLock:
    """core.lock: exclusive create holding our pid; older than 30 s is stale."""

    def __init__(self, container, timeout=10.0):
        self.path = os.path.join(container, "core.lock")
        self.timeout = timeout

    def __enter__(self):
        deadline = time.time() + self.timeout
        while True:
            try:
                fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                os.write(fd, str(os.getpid()).encode())
                os.close(fd)
                return self
            except FileExistsError:
                try:
                    if time.time() - os.stat(self.path).st_mtime > LIFETIME:
                        os.unlink(self.path)
                        continue
                except FileNotFoundError:
                    continue
            if time.time() >= deadline:
                raise TimeoutError("core.lock")
            time.sleep(0.02)

    def __exit__(self, *exc):
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


def open_database(path, migrations):
    db = sqlite3.connect(path, timeout=5.0, isolation_level=None)
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA synchronous = NORMAL")
    db.execute("CREATE TABLE IF NOT EXISTS schema_migrations (identifier TEXT NOT NULL PRIMARY KEY)")
    applied = {row[0] for row in db.execute("SELECT identifier FROM schema_migrations")}
    for name, statements in migrations:
        if name not in applied:
            # One transaction per migration, recorded by name in the same transaction.
            db.executescript("BEGIN IMMEDIATE;\n" + statements + ";\n"
                             "INSERT INTO schema_migrations (identifier) VALUES ('" + name + "');\nCOMMIT;")
    return db


def main():
    container = sys.argv[1]
    os.makedirs(container, mode=0o700, exist_ok=True)
    created = 1735725600.25  # 2025-01-01 10:00:00.250 UTC

    core = open_database(os.path.join(container, "core.sqlite"), [("core-v1", CORE_V1), ("core-v2", CORE_V2)])
    with CoreLock(container):
        core.execute("BEGIN IMMEDIATE")
        core.execute(
            "INSERT INTO organizations (id, name, domain, vatId, address, color, createdAt, updatedAt) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            ("o1", "Zeta AG", None, "DE999", "Hauptstr. 1, Berlin", "#00ff00", stamp(created), stamp(created)))
        core.execute(
            "INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES (?, ?, ?, ?)",
            ("o2", "Alpha GmbH", 0, "2025-03-04T09:15"))
        core.execute(
            "INSERT INTO contacts (id, displayName, emails, orgId, createdAt, updatedAt) VALUES (?, ?, ?, ?, ?, ?)",
            ("c1", "Eva", json.dumps(["eva@zeta.de", "e@z.de"]), "o1", stamp(created), stamp(created)))
        core.execute(
            "INSERT INTO engagements (id, title, orgId, status, defaultHourlyRate, currencyCode, createdAt, updatedAt)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            ("e1", "Relaunch", "o1", "active", 110.0, "EUR", stamp(created), stamp(created)))
        core.execute(
            "INSERT INTO engagements (id, title, orgId, status, createdAt, updatedAt) VALUES (?, ?, ?, ?, ?, ?)",
            ("e2", "Altprojekt", "o2", "archived", stamp(created), stamp(created)))
        core.execute(
            "INSERT INTO edges (id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt) VALUES (?, ?, ?, ?, ?, ?, ?)",
            ("edge-1", "sarvo:vamo/timeentry/t1", "sarvo:brena/meeting/m1", "tracked_as", None, "vamo",
             stamp(created)))
        for i, kind in enumerate(["timeentry.created", "meeting.completed", "timeentry.assigned"]):
            core.execute(
                "INSERT INTO event_log (type, urn, payloadJSON, app, ts) VALUES (?, ?, ?, ?, ?)",
                (kind, "sarvo:vamo/timeentry/t%d" % (i + 1), json.dumps({"n": i}), "vamo", stamp(created + i)))
        core.execute(
            "INSERT INTO action_registry (actionId, app, title, paramSchemaJSON, dispatchJSON, updatedAt) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            ("vamo.start", "vamo", "Timer starten", "{}", json.dumps({"url": "vamo://start"}), stamp(created)))
        core.execute("COMMIT")
    core.close()

    vamo = open_database(os.path.join(container, "vamo.projection.sqlite"), [("proj-v1", PROJ_V1)])
    vamo.execute("BEGIN IMMEDIATE")
    vamo.execute(
        "INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        ("sarvo:vamo/timeentry/t1", "timeentry", "vamo", "Konzeption", "1:30 h", stamp(created),
         json.dumps({"billedMinutes": 90}), "Konzeption Startseite Zeta", stamp(created)))
    vamo.execute("COMMIT")
    vamo.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
