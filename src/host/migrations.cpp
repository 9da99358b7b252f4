/*
 * Lists the database's schema steps as version, description and SQL text: version 1 creates the
 * browsers table with its engine and proxy columns, versions 2 to 4 each add one text column to
 * it, and version 5 creates the settings and extensions tables.
 */
#include "host/migrations.h"

namespace ondrask::host {

std::vector<Migration> migrations() {
  // Versions run 1 to 5 in list order, each once per database. Steps 2 to 4 are plain ALTER TABLE
  // ADD COLUMN, which SQLite refuses when the column already exists, so they rely on the recorded
  // version rather than on IF NOT EXISTS. Step 5 carries two CREATE statements in one text, so
  // whatever executes it must accept several statements. Every character here, the -- comments and
  // the indentation included, is part of the released text.
  return {
      {1, "create_browsers_table",
      "CREATE TABLE IF NOT EXISTS browsers (\n"
      "                id TEXT PRIMARY KEY,                              -- 实例唯一标识\n"
      "                name TEXT NOT NULL,                              -- 实例名称\n"
      "                engine TEXT NOT NULL DEFAULT 'chrome',           -- 浏览器类型：chrome/edge/brave\n"
      "                protocol TEXT NULL,                              -- 代理协议：http/https/socks5\n"
      "                host TEXT,                                       -- 代理服务器地址\n"
      "                port TEXT,                                       -- 代理服务器端口\n"
      "                username TEXT,                                   -- 代理认证用户名\n"
      "                password TEXT,                                   -- 代理认证密码\n"
      "                created_at DATETIME DEFAULT CURRENT_TIMESTAMP    -- 记录创建时间\n"
      "            )"},
      {2, "add_tag_to_browsers_table", "ALTER TABLE browsers ADD COLUMN tag TEXT;"},
      {3, "add_default_url_to_browsers_table", "ALTER TABLE browsers ADD COLUMN default_url TEXT;"},
      {4, "add_browser_debug_port_to_browsers_table", "ALTER TABLE browsers ADD COLUMN browser_debug_port TEXT;"},
      {5, "create_settings_and_extensions_table",
      "CREATE TABLE IF NOT EXISTS settings (\n"
      "                key TEXT NOT NULL PRIMARY KEY,                  -- 设置项名称\n"
      "                value TEXT NOT NULL,                            -- 设置项值\n"
      "                update_at DATETIME DEFAULT CURRENT_TIMESTAMP,   -- 更新时间\n"
      "                created_at DATETIME DEFAULT CURRENT_TIMESTAMP   -- 记录创建时间\n"
      "            );\n"
      "            CREATE TABLE IF NOT EXISTS extensions (\n"
      "                id TEXT PRIMARY KEY,                              -- 扩展id\n"
      "                name TEXT NOT NULL,                              -- 扩展名称\n"
      "                version TEXT,                           -- 扩展版本\n"
      "                description TEXT,                       -- 扩展描述\n"
      "                path TEXT NOT NULL,                            -- 扩展路径\n"
      "                icon TEXT,                            -- 扩展图标\n"
      "                enabled INTEGER DEFAULT 1,                     -- 扩展是否启用\n"
      "                update_at DATETIME DEFAULT CURRENT_TIMESTAMP,  -- 更新时间\n"
      "                created_at DATETIME DEFAULT CURRENT_TIMESTAMP    -- 记录创建时间\n"
      "            )"},
  };
}

}  // namespace ondrask::host
