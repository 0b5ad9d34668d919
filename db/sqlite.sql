-- Kestro database schema for the embedded SQLite engine.
--
-- Loaded by `kestro init` into a new database file, followed by config-row.sql. Every statement
-- creates only what is missing, so `kestro init` also runs this file over an existing database to
-- add what a later version introduced (an index) without touching the rows.
-- Conventions shared with postgresql.sql and sqlserver.sql:
--   * every table has an integer key `id` assigned by the database;
--   * dates are DATETIME columns holding text 'YYYY-MM-DD hh:mm:ss' in local time, defaulting to the moment of insert;
--   * the names the console checks for duplicates compare without regard to letter case, as they
--     did on the original case-insensitive SQL Server database; they carry no UNIQUE constraint,
--     because the site's other pages insert rows too and the console's own check is the rule;
--   * the column named order is always written "order".

-- The site configuration row (id 1) read by every page.
CREATE TABLE IF NOT EXISTS config (
    id        INTEGER PRIMARY KEY AUTOINCREMENT,
    webtitle  TEXT,
    url       TEXT,
    email     TEXT,
    qq        TEXT,
    tel       TEXT,
    worktime  TEXT,
    keyword   TEXT,
    beian     TEXT,
    types     INTEGER DEFAULT 1,
    pinglun   INTEGER DEFAULT 1,
    pagenum   INTEGER DEFAULT 20,
    badwords  TEXT,
    hengfu    TEXT
);

-- Big categories. type: 1 classified posts, 2 merchants.
CREATE TABLE IF NOT EXISTS Bclass (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    title    TEXT COLLATE NOCASE NOT NULL,
    type     INTEGER NOT NULL DEFAULT 1,
    "order"  INTEGER NOT NULL DEFAULT 0,
    nums     INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS Bclass_type ON Bclass (type, "order");

-- Small categories. Editor is the posting form type (1 to 9).
CREATE TABLE IF NOT EXISTS Sclass (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    title   TEXT COLLATE NOCASE NOT NULL,
    bid     INTEGER NOT NULL DEFAULT 0,
    Editor  INTEGER NOT NULL DEFAULT 1,
    type    INTEGER NOT NULL DEFAULT 1,
    nums    INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS Sclass_bid ON Sclass (bid);
CREATE INDEX IF NOT EXISTS Sclass_type ON Sclass (type, bid);

-- Posts (classified ads). tuijian: 1 normal, 2 recommended, 4 under complaint (reason in tuijianmess).
CREATE TABLE IF NOT EXISTS info (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    title        TEXT,
    bid          INTEGER NOT NULL DEFAULT 0,
    sid          INTEGER NOT NULL DEFAULT 0,
    addtime      DATETIME DEFAULT (datetime('now', 'localtime')),
    tuijian      INTEGER NOT NULL DEFAULT 1,
    tuijianmess  TEXT,
    content      TEXT,
    address      TEXT,
    email        TEXT,
    tel          TEXT,
    upfile       TEXT DEFAULT ''
);
-- One column each: an index ends in the row id, so equality on its column alone yields the rows in
-- id order and the category-filtered lists ("order by info.id desc") need no sort; a (bid, sid)
-- index would order by sid first and sort every page of a big category.
CREATE INDEX IF NOT EXISTS info_bid ON info (bid);
CREATE INDEX IF NOT EXISTS info_sid ON info (sid);
CREATE INDEX IF NOT EXISTS info_tuijian ON info (tuijian);
-- Every page of a console list counts its rows: info joined to both category tables, with the
-- list's conditions. These two hold every column those counts read (bid, sid, tuijian), so a count
-- walks an index a few bytes a row wide and never the posts' table: the first by big category (all
-- posts, one big or small category, the complaint category), the second by status (the recommended
-- posts, the posts under complaint).
CREATE INDEX IF NOT EXISTS info_bid_sid_tuijian ON info (bid, sid, tuijian);
CREATE INDEX IF NOT EXISTS info_tuijian_bid_sid ON info (tuijian, bid, sid);

-- Merchants (yellow pages).
CREATE TABLE IF NOT EXISTS shanghu (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    title    TEXT COLLATE NOCASE,
    bid      INTEGER NOT NULL DEFAULT 0,
    sid      INTEGER NOT NULL DEFAULT 0,
    addtime  DATETIME DEFAULT (datetime('now', 'localtime')),
    diqu     TEXT,
    address  TEXT,
    email    TEXT,
    tel      TEXT,
    content  TEXT,
    upfile   TEXT DEFAULT ''
);
CREATE INDEX IF NOT EXISTS shanghu_bid ON shanghu (bid);
CREATE INDEX IF NOT EXISTS shanghu_sid ON shanghu (sid);
-- The merchant list's count, as info_bid_sid_tuijian does for the posts.
CREATE INDEX IF NOT EXISTS shanghu_bid_sid ON shanghu (bid, sid);
CREATE INDEX IF NOT EXISTS shanghu_title ON shanghu (title);

-- Site members. password holds the site's 16-digit MD5, never the password itself.
CREATE TABLE IF NOT EXISTS userinfo (
    id        INTEGER PRIMARY KEY AUTOINCREMENT,
    username  TEXT COLLATE NOCASE NOT NULL,
    password  TEXT,
    email     TEXT COLLATE NOCASE,
    tel       TEXT,
    addtime   DATETIME DEFAULT (datetime('now', 'localtime'))
);
CREATE INDEX IF NOT EXISTS userinfo_username ON userinfo (username);
CREATE INDEX IF NOT EXISTS userinfo_email ON userinfo (email);

-- Friend links (style 1) and franchise ads (style 2), listed by orders.
CREATE TABLE IF NOT EXISTS links (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    title    TEXT,
    weburl   TEXT,
    content  TEXT,
    orders   INTEGER NOT NULL DEFAULT 0,
    style    INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS links_style ON links (style, orders);

-- Hot search keywords shown under the search bar.
CREATE TABLE IF NOT EXISTS Keyword (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    keyword  TEXT NOT NULL
);

-- Comments on posts; Objid is the post's id.
CREATE TABLE IF NOT EXISTS GuestBook (
    id        INTEGER PRIMARY KEY AUTOINCREMENT,
    Objid     INTEGER NOT NULL,
    username  TEXT,
    content   TEXT,
    addtime   DATETIME DEFAULT (datetime('now', 'localtime'))
);
CREATE INDEX IF NOT EXISTS GuestBook_Objid ON GuestBook (Objid);
