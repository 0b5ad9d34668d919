-- The first site configuration row (id 1) for SQL Server: the same row as config-row.sql, with
-- N'' literals for the Unicode texts and the identity opened for the explicit id.
SET IDENTITY_INSERT config ON;
INSERT INTO config (id, webtitle, url, email, qq, tel, worktime, keyword, beian, types, pinglun,
                    pagenum, badwords, hengfu)
VALUES (1, N'Lintavo', N'http://127.0.0.1:8080/', N'service@example.com', N'10000', N'010-12345678',
        N'周一至周五 9:00-18:00', N'Lintavo,分类信息,同城信息,商家黄页', N'ICP备00000000号', 1, 1,
        20, N'', N'');
SET IDENTITY_INSERT config OFF;
GO
