-- The first site configuration row (id 1), which every page reads on every request.
-- Plain SQL for SQLite and PostgreSQL; config-row.sqlserver.sql holds the same row for SQL Server.
-- The site settings form edits these values later; keep the three files' values alike.
INSERT INTO config (id, webtitle, url, email, qq, tel, worktime, keyword, beian, types, pinglun,
                    pagenum, badwords, hengfu)
VALUES (1, 'Lintavo', 'http://127.0.0.1:8080/', 'service@example.com', '10000', '010-12345678',
        '周一至周五 9:00-18:00', 'Lintavo,分类信息,同城信息,商家黄页', 'ICP备00000000号', 1, 1,
        20, '', '');
