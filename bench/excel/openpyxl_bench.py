#!/usr/bin/python3
"""The reference for the workbook benchmark: the same export and import done with openpyxl.

  openpyxl_bench.py export PATH COUNT RESULT_JSON
  openpyxl_bench.py import PATH RESULT_JSON

Writes {"seconds": ..., "base_kb": ..., "peak_kb": ..., "records": ...} to RESULT_JSON.
"""
import json
import resource
import sys
import time

import openpyxl
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
from openpyxl.worksheet.datavalidation import DataValidation

HEADERS = ["ID", "名称", "内核", "协议", "代理主机", "代理端口", "代理账号", "代理密码", "标签",
           "默认浏览器url", "浏览器远程调试端口"]


def record(i):
    # The same records as the C++ side (bench/excel/excel_bench.cpp).
    return [f"00000000-0000-4000-8000-{i:012d}", f"实例 {i}", ("chrome", "edge", "brave")[i % 3],
            ("http", "https", "socks5")[i % 3], f"10.0.{i // 256 % 256}.{i % 256}", str(1024 + i % 60000),
            f"user{i}", f"pass{i}", "tag-a,tag-b", f"https://example.test/{i}", str(9000 + i % 1000)]


def export(path, count):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    ws.merge_cells("A1:K1")
    ws["A1"] = "notes"
    thin = Side(style="thin")
    ws["A1"].font = Font(bold=True)
    ws["A1"].alignment = Alignment(wrap_text=True, vertical="top")
    ws["A1"].border = Border(left=thin, right=thin, top=thin, bottom=thin)
    ws.row_dimensions[1].height = 200
    for ref, items in (("C3:C1001", "chrome,edge,brave"), ("D3:D1001", "http,https,socks5")):
        dv = DataValidation(type="list", formula1=f'"{items}"', allow_blank=True, error="x")
        dv.add(ref)
        ws.add_data_validation(dv)
    ws.column_dimensions["A"].fill = PatternFill("solid", fgColor="808080")
    for letter, width in zip("ABCDEFGHIJK", (2, 32, None, None, 16, 10, 32, 32, 32, 32, 24)):
        if width:
            ws.column_dimensions[letter].width = width
        if letter != "A":
            ws.column_dimensions[letter].number_format = "@"
    ws.append([])  # row 2 comes next
    for c, h in enumerate(HEADERS):
        ws.cell(row=2, column=c + 1, value=h)
    for i in range(count):
        ws.append(record(i))
    wb.save(path)
    return count


def import_(path):
    wb = openpyxl.load_workbook(path, read_only=True)
    ws = wb["Sheet1"]
    rows = ws.iter_rows(min_row=2, values_only=True)
    headers = [h if h is not None else "" for h in next(rows, [])]
    records = []
    for row in rows:
        data = {}
        for header, value in zip(headers, row):
            if value is None or header not in HEADERS:
                continue
            data[header] = value if isinstance(value, str) else str(value)
        if "名称" in data:
            records.append(data)
    wb.close()
    return len(records)


def main():
    base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    if sys.argv[1] == "export":
        count = export(sys.argv[2], int(sys.argv[3]))
        out = sys.argv[4]
    else:
        count = import_(sys.argv[2])
        out = sys.argv[3]
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with open(out, "w") as f:
        json.dump({"seconds": seconds, "base_kb": base, "peak_kb": peak, "records": count}, f)


if __name__ == "__main__":
    main()
