#!/usr/bin/python3
"""Independent checks and fixtures for the instance-list workbook, through openpyxl.

  xlsx_tool.py check-export FILE RECORDS_JSON   checks layout and records of an exported workbook
  xlsx_tool.py make-fixtures DIR                 writes workbooks as another program would
"""
import datetime
import json
import re
import sys
import zipfile

import openpyxl

HEADERS = ["ID", "名称", "内核", "协议", "代理主机", "代理端口", "代理账号", "代理密码", "标签",
           "默认浏览器url", "浏览器远程调试端口"]
FIELDS = ["id", "name", "engine", "protocol", "host", "port", "username", "password", "tag",
          "default_url", "browser_debug_port"]
NOTES_LINES = [
    "当前Excel用于浏览器配置的导入导出",
    "1. 当ID为空时\uff0c表示新增浏览器配置",
    "2. 当ID不为空时\uff0c表示更新浏览器配置",
    "3. 如果ID不匹配则不会进行任何操作",
    "4. 浏览器内核支持 chrome,edge,brave",
    "5. 协议支持 http,https,socks",
    "6. 当代理协议\u3001代理主机\uff0c代理端口任意一个为空时\uff0c会自动跳过代理配置",
    "7. 代理账号\u3001代理密码为空时\uff0c会自动跳过代理认证",
    "8. 标签只能包含中文\u3001英文\u3001数字\u3001空格和短横线",
    "9. 多个标签用英文逗号分隔",
    "10. 默认浏览器打开URL\uff0c目前仅支持设置一个URL",
    "11. 浏览器远程调试端口范围为 1-65535 \uff0c但是建议使用8000以上\uff0c防止冲突",
]
NOTES = " " + "\n    ".join(NOTES_LINES) + "\n    "


ESCAPE = re.compile("_x([0-9A-Fa-f]{4})_")


def decoded(value):
    """A string cell's text with its _xHHHH_ escapes decoded (openpyxl hands them over as stored)."""
    if not isinstance(value, str):
        return value
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), value)


def expect(condition, message):
    if not condition:
        print("FAILED: " + message)
        sys.exit(1)


def file_width(width):
    """The width a writer stores for a width in characters (7-pixel digits, 5 pixels padding)."""
    return int((width * 7 + 5) / 7 * 256) / 256


def check_export(path, records_path):
    with open(records_path, encoding="utf-8") as f:
        records = json.load(f)
    expect(len(NOTES) == 358 and len(NOTES.encode()) == 752, "reference notes text is 358 chars")
    wb = openpyxl.load_workbook(path)
    expect(wb.sheetnames == ["Sheet1"], f"sheets {wb.sheetnames}")
    ws = wb["Sheet1"]

    expect([str(r) for r in ws.merged_cells.ranges] == ["A1:K1"], f"merged {ws.merged_cells.ranges}")
    a1 = ws["A1"]
    expect(a1.value == NOTES, f"notes text {a1.value!r}")
    expect(a1.font.b, "notes bold")
    expect(a1.alignment.wrap_text, "notes wrapped")
    expect(a1.alignment.vertical == "top", f"notes vertical {a1.alignment.vertical}")
    expect(a1.alignment.horizontal in (None, "general"), f"notes horizontal {a1.alignment.horizontal}")
    for side in ("left", "right", "top", "bottom"):
        expect(getattr(a1.border, side).style == "thin", f"notes border {side}")
    expect(ws.row_dimensions[1].height == 200, f"row 1 height {ws.row_dimensions[1].height}")

    # The blank cells of the merged area carry the notes style too (read from the sheet's XML).
    with zipfile.ZipFile(path) as z:
        sheet_xml = z.read("xl/worksheets/sheet1.xml").decode()
    row1 = re.search(r'<row r="1"[^>]*>(.*?)</row>', sheet_xml, re.S).group(1)
    styles = re.findall(r'<c r="([A-K])1" s="(\d+)"', row1)
    expect([c for c, _ in styles] == list("ABCDEFGHIJK"), f"row 1 cells {styles}")
    expect(len({s for _, s in styles}) == 1, f"row 1 styles {styles}")

    # Column styles and widths; a <col> element may span several columns.
    columns = {}
    for dim in ws.column_dimensions.values():
        for index in range(dim.min, dim.max + 1):
            columns[index] = dim

    def shows_column_style(cell):
        column = columns[cell.column]
        return cell.fill.patternType == column.fill.patternType and \
            cell.fill.fgColor.rgb == column.fill.fgColor.rgb and cell.number_format == column.number_format and \
            not cell.font.b and cell.border.left.style is None

    for i, header in enumerate(HEADERS):
        cell = ws.cell(row=2, column=i + 1)
        expect(cell.value == header and cell.data_type == "s", f"header {i}: {cell.value!r}")
        expect(shows_column_style(cell), f"header {header} does not show its column's style")
    widths = {1: 2, 2: 32, 3: 8.43, 4: 8.43, 5: 16, 6: 10, 7: 32, 8: 32, 9: 32, 10: 32, 11: 24}
    for index, width in widths.items():
        expect(index in columns, f"column {index} has no settings")
        expect(abs(columns[index].width - file_width(width)) < 1e-6,
               f"column {index} width {columns[index].width}, wanted {file_width(width)}")
    expect(columns[1].fill.patternType == "solid" and columns[1].fill.fgColor.rgb == "FF808080",
           f"column A fill {columns[1].fill}")
    for index in range(2, 12):
        expect(columns[index].number_format == "@", f"column {index} format {columns[index].number_format}")
        expect(columns[index].fill.patternType is None, f"column {index} filled")

    dvs = {str(dv.sqref): dv for dv in ws.data_validations.dataValidation}
    expect(sorted(dvs) == ["C3:C1001", "D3:D1001"], f"validations {sorted(dvs)}")
    for ref, formula, error in (
            ("C3:C1001", '"chrome,edge,brave"', "请从下拉列表中选择: Chrome, Edge 或 Brave"),
            ("D3:D1001", '"http,https,socks5"', "请从下拉列表中选择: HTTP, HTTPS 或 SOCKS")):
        dv = dvs[ref]
        expect(dv.type == "list", f"{ref} type {dv.type}")
        expect(dv.formula1 == formula, f"{ref} formula {dv.formula1}")
        expect(dv.allow_blank, f"{ref} blank not allowed")
        expect(not dv.showDropDown, f"{ref} drop-down hidden")
        expect(dv.showErrorMessage, f"{ref} error alert off")
        expect(dv.errorStyle in (None, "stop"), f"{ref} error style {dv.errorStyle}")
        expect(dv.error == error, f"{ref} error text {dv.error!r}")
        expect(not dv.errorTitle and not dv.promptTitle and not dv.prompt, f"{ref} has titles or prompt")

    expect(ws.max_row == 2 + len(records) if records else ws.max_row == 2, f"max row {ws.max_row}")
    for r, record in enumerate(records):
        for c, field in enumerate(FIELDS):
            cell = ws.cell(row=3 + r, column=c + 1)
            wanted = record.get(field) or None
            expect(decoded(cell.value) == wanted, f"record {r} {field}: {cell.value!r} != {wanted!r}")
            if wanted is not None:
                expect(cell.data_type == "s" and shows_column_style(cell), f"record {r} {field} cell kind")
    print("ok")


def header_row(ws, headers, row=2):
    for i, h in enumerate(headers):
        ws.cell(row=row, column=i + 1, value=h)


def make_fixtures(folder):
    # Values of every kind, headers in another order with an unknown column, duplicated "ID".
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    ws["A1"] = "anything in the first row is ignored"
    header_row(ws, ["名称", "备注", "代理端口", "ID", "标签", "默认浏览器url", "代理账号", "代理密码", "代理主机", "ID"])
    ws.append([42, "note", 8080, None, True, datetime.datetime(2024, 1, 1), 0.1, 1e21, 8080.5])  # row 3
    ws.append(["date noon", None, -3, "id-4", False, datetime.datetime(2024, 1, 1, 12)])  # row 4
    ws.append(["error in unknown column", "#N/A"])  # row 5: fails
    ws.append([])  # row 6: empty, fails
    ws.append(['="abc"&"def"'])  # row 7: a formula (cached value only where a program computed it)
    ws.append(["=1/0"])  # row 8: an error once computed
    ws.append(['=""', None, None, "id-9"])  # row 9: a formula giving the empty text
    ws.append(["one id", None, None, None, None, None, None, None, None, "id-10"])  # row 10
    ws.append(["two ids", None, None, "id-a", None, None, None, None, None, "id-b"])  # row 11: fails
    ws.append([None, "no name"])  # row 12: fails
    ws.append(["last"])  # row 13
    wb.save(f"{folder}/types.xlsx")

    # "Sheet1" behind another sheet.
    wb = openpyxl.Workbook()
    other = wb.active
    other.title = "Other"
    header_row(other, HEADERS)
    other.append([None, "from Other"])
    ws = wb.create_sheet("Sheet1")
    header_row(ws, HEADERS)
    ws.append(["id-1", "from Sheet1", "edge"])
    wb.save(f"{folder}/second_sheet.xlsx")

    for name, title in (("lower_case", "sheet1"), ("spaced", "Sheet 1")):
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = title
        header_row(ws, HEADERS)
        ws.append([None, "x"])
        wb.save(f"{folder}/{name}.xlsx")

    # Headers in the first row, data from the second.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    header_row(ws, HEADERS, row=1)
    ws.append(["id-1", "first", "chrome"])
    ws.append(["id-2", "second", "edge"])
    wb.save(f"{folder}/headers_in_row_1.xlsx")
    print("ok")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "check-export":
        check_export(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "make-fixtures":
        make_fixtures(sys.argv[2])
    else:
        print(__doc__)
        sys.exit(2)
