UPDATE `Registry` SET `Value` = 'FenwickATLv2 安控元件組 CAPI 版 4.2 Class' WHERE `Value` = 'FW-TEXT-1'
UPDATE `Registry` SET `Value` = 'FenwickATLv2 安控元件組 CAPI 版 4.2 Type Library' WHERE `Value` = 'FW-TEXT-2'
