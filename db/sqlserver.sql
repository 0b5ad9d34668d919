-- Kestro database schema for SQL Server, reached through ODBC (FreeTDS).
--
-- Run against an empty database created with a case-insensitive collation (a _CI_ one such as
-- Chinese_PRC_CI_AS): the names the console checks for duplicates, and the identifiers the pages
-- write in mixed case, then compare without regard to letter case, as on the other engines. Load
-- config-row.sqlserver.sql afterwards. The tables match sqlite.sql and postgresql.sql:
--   * keys are int identities;
--   * dates are nvarchar(19) 'YYYY-MM-DD hh:mm:ss' in the server's local time (style 120);
--   * texts are nvarchar, the long ones nvarchar(max);
--   * no UNIQUE constraints on names: the site's other pages insert rows too.
SET QUOTED_IDENTIFIER ON;
SET ANSI_NULLS ON;
GO

-- The site configuration row (id 1) read by every page.
CREATE TABLE config (
    id        int IDENTITY(1, 1) NOT NULL CONSTRAINT PK_config PRIMARY KEY,
    webtitle  nvarchar(255) NULL,
    url       nvarchar(255) NULL,
    email     nvarchar(255) NULL,
    qq        nvarchar(50) NULL,
    tel       nvarchar(100) NULL,
    worktime  nvarchar(255) NULL,
    keyword   nvarchar(max) NULL,
    beian     nvarchar(255) NULL,
    types     int NULL CONSTRAINT DF_config_types DEFAULT 1,
    pinglun   int NULL CONSTRAINT DF_config_pinglun DEFAULT 1,
    pagenum   int NULL CONSTRAINT DF_config_pagenum DEFAULT 20,
    badwords  nvarchar(max) NULL,
    hengfu    nvarchar(max) NULL
);

-- Big categories. type: 1 classified posts, 2 merchants.
CREATE TABLE Bclass (
    id       int IDENTITY(1, 1) NOT NULL CONSTRAINT PK_Bclass PRIMARY KEY,
    title    nvarchar(255) NOT NULL,
    type     int NOT NULL CONSTRAINT DF_Bclass_type DEFAULT 1,
    [order]  int NOT NULL CONSTRAINT DF_Bclass_order DEFAULT 0,
    nums     int NOT NULL CONSTRAINT DF_Bclass_nums DEFAULT 0
);
CREATE INDEX Bclass_type ON Bclass (type, [order]);

-- Small categories. Editor is the posting form type (1 to 9).
CREATE TABLE Sclass (
    id      int IDENTITY(1, 1) NOT NULL CONSTRAINT PK_Sclass PRIMARY KEY,
    title   nvarchar(255) NOT NULL,
    bid     int NOT NULL CONSTRAINT DF_Sclass_bid DEFAULT 0,
    Editor  int NOT NULL CONSTRAINT DF_Sclass_Editor DEFAULT 1,
    type    int NOT NULL CONSTRAINT DF_Sclass_type DEFAULT 1,
    nums    int NOT NULL CONSTRAINT DF_Sclass_nums DEFAULT 0
);
CREATE INDEX Sclass_bid ON Sclass (bid);
CREATE INDEX Sclass_type ON Sclass (type, bid);

-- Posts (classified ads). tuijian: 1 normal, 2 recommended, 4 under complaint (reason in tuijianmess).
CREATE TABLE info (
    id           int IDENTITY(1, 1) NOT NULL CONSTRAINT PK_info PRIMARY KEY,
    title        nvarchar(255) NULL,
    bid          int NOT NULL CONSTRAINT DF_info_bid DEFAULT 0,
    sid          int NOT NULL CONSTRAINT DF_info_sid DEFAULT 0,
    addtime      nvarchar(19) NULL CONSTRAINT DF_info_addtime DEFAULT CONVERT(nvarchar(19), GETDATE(), 120),
    tuijian      int NOT NULL CONSTRAINT DF_info_tuijian DEFAULT 1,
    tuijianmess  nvarchar(max) NULL,
    content      nvarchar(max) NULL,
    address      nvarchar(255) NULL,
    email        nvarchar(255) NULL,
    tel          nvarchar(100) NULL,
    upfile       nvarchar(255) NULL CONSTRAINT DF_info_upfile DEFAULT N''
);
-- The clustered key is id, so each index below yields equal keys in id order.
CREATE INDEX info_bid ON info (bid);
CREATE INDEX info_sid ON info (sid);
CREATE INDEX info_tuijian ON info (tuijian);

-- Merchants (yellow pages).
CREATE TABLE shanghu (
    id       int IDENTITY(1, 1) NOT NULL CONSTRAINT PK_shanghu PRIMARY KEY,
    title    nvarchar(255) NULL,
    bid      int NOT NULL CONSTRAINT DF_shanghu_bid DEFAULT 0,
    sid      int NOT NULL CONSTRAINT DF_shanghu_sid DEFAULT 0,
    addtime  nvarchar(19) NULL CONSTRAINT DF_shanghu_addtime DEFAULT CONVERT(nvarchar(19), GETDATE(), 120),
    diqu     nvarchar(255) NULL,
    address  nvarchar(255) NULL,
    email    nvarchar(255) NULL,
    tel      nvarchar(100) NULL,
    content  nvarchar(max) NULL,
    upfile   nvarchar(255) NULL CONSTRAINT DF_shanghu_upfile DEFAULT N''
);
CREATE INDEX shanghu_bid ON shanghu (bid);
CREATE INDEX shanghu_sid ON shanghu (sid);
CREATE INDEX shanghu_title ON shanghu (title);

-- Site members. password holds the site's 16-digit MD5, never the password itself.
CREATE TABLE userinfo (
    id        int IDENTITY(1, 1) NOT NULL CONSTRAINT PK_userinfo PRIMARY KEY,
    username  nvarchar(255) NOT NULL,
    password  nvarchar(50) NULL,
    email     nvarchar(255) NULL,
    tel       nvarchar(100) NULL,
    addtime   nvarchar(19) NULL CONSTRAINT DF_userinfo_addtime DEFAULT CONVERT(nvarchar(19), GETDATE(), 120)
);
CREATE INDEX userinfo_username ON userinfo (username);
CREATE INDEX userinfo_email ON userinfo (email);

-- Friend links (style 1) and franchise ads (style 2), listed by orders.
CREATE TABLE links (
    id       int IDENTITY(1, 1) NOT NULL CONSTRAINT PK_links PRIMARY KEY,
    title    nvarchar(255) NULL,
    weburl   nvarchar(500) NULL,
    content  nvarchar(max) NULL,
    orders   int NOT NULL CONSTRAINT DF_links_orders DEFAULT 0,
    style    int NOT NULL CONSTRAINT DF_links_style DEFAULT 1
);
CREATE INDEX links_style ON links (style, orders);

-- Hot search keywords shown under the search bar.
CREATE TABLE Keyword (
    id       int IDENTITY(1, 1) NOT NULL CONSTRAINT PK_Keyword PRIMARY KEY,
    keyword  nvarchar(255) NOT NULL
);

-- Comments on posts; Objid is the post's id.
CREATE TABLE GuestBook (
    id        int IDENTITY(1, 1) NOT NULL CONSTRAINT PK_GuestBook PRIMARY KEY,
    Objid     int NOT NULL,
    username  nvarchar(255) NULL,
    content   nvarchar(max) NULL,
    addtime   nvarchar(19) NULL CONSTRAINT DF_GuestBook_addtime DEFAULT CONVERT(nvarchar(19), GETDATE(), 120)
);
CREATE INDEX GuestBook_Objid ON GuestBook (Objid);
GO

-- Every page of a console list counts its rows: info (or shanghu) joined to both category tables,
-- with the list's conditions. These indexes hold every column those counts read, so a count scans
-- a narrow index instead of the clustered table: for the posts by big category and by status, for
-- the merchants by big category. Each is made only where it is missing, so this batch can also be
-- run alone on a database made by an earlier version of this file.
IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'info_bid_sid_tuijian' AND object_id = OBJECT_ID(N'info'))
    CREATE INDEX info_bid_sid_tuijian ON info (bid, sid, tuijian);
IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'info_tuijian_bid_sid' AND object_id = OBJECT_ID(N'info'))
    CREATE INDEX info_tuijian_bid_sid ON info (tuijian, bid, sid);
IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'shanghu_bid_sid' AND object_id = OBJECT_ID(N'shanghu'))
    CREATE INDEX shanghu_bid_sid ON shanghu (bid, sid);
GO
