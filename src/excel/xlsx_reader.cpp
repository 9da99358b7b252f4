/*
 * Reads one worksheet of an .xlsx package in up to four passes over its parts, through XmlStream
 * handlers fed chunk by chunk from the zip archive. read_worksheet finds the workbook part through
 * the package relationships and the sheet's relationship id in the workbook. It finds the sheet
 * and shared-strings parts through the workbook's own relationships. When a shared-strings part
 * exists, one pass over the sheet lists the string indices its cells name, and the table pass
 * keeps only those. A streaming pass then hands each row to the sink as it ends; if rows come out
 * of order, the sink is restarted and a collecting pass sorts every cell first.
 */
#include "excel/xlsx_reader.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string>

#include "excel/xml_stream.h"

namespace ondrask::excel {
namespace {

// Relationship types are matched by their ending only, so any namespace in front of it is
// accepted.
constexpr std::string_view kOfficeDocument = "/officeDocument";
constexpr std::string_view kSharedStrings = "/sharedStrings";

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A relationship target as a package entry name: relative to the folder of the part that names
// it, or absolute from the package root when it starts with "/".
std::string resolve_target(std::string_view base_folder, std::string_view target) {
  // Joined before normalising: base "xl/" with target "worksheets/sheet1.xml" gives
  // "xl/worksheets/sheet1.xml", while "/xl/styles.xml" only loses its leading slash.
  std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                 : std::string(base_folder) + std::string(target);
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The `<=` lets the segment after the last slash, or the whole text when there is none, be read;
  // empty and "." segments are dropped.
  while (start <= joined.size()) {
    auto slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string segment = joined.substr(start, slash - start);
    if (segment == "..") {
      // A ".." past the root is dropped instead of failing: "xl/" with "../../a.xml" gives
      // "a.xml".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(std::move(segment));
    }
    start = slash + 1;
  }
  std::string name;
  for (const auto& s : segments) name += (name.empty() ? "" : "/") + s;
  return name;
}

std::string folder_of(std::string_view part) {
  auto slash = part.rfind('/');
  // Keeps the trailing slash so resolve_target can append a target directly; a part at the root
  // has the empty folder.
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

std::string rels_of(std::string_view part) {
  auto slash = part.rfind('/');
  auto file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
  return folder_of(part) + "_rels/" + std::string(file) + ".rels";
}

// How far a part may inflate in this package.
std::size_t part_limit(const ZipArchive& archive, const ReadLimits& limits) {
  // Compares with max_part_bytes / max_ratio instead of multiplying first, so the product cannot
  // overflow. With the defaults, a 1 MiB package gets 500 MiB, a 100 KiB one the 64 MiB floor, and
  // one above about 8 MiB the 4 GiB cap.
  auto by_ratio = archive.byte_size() > limits.max_part_bytes / limits.max_ratio
                      ? limits.max_part_bytes
                      : static_cast<std::size_t>(archive.byte_size()) * limits.max_ratio;
  return std::min(limits.max_part_bytes, std::max(limits.small_part_bytes, by_ratio));
}

// `inflated`, when given, counts the part's bytes as they are parsed.
Result<void> parse_part(ZipArchive& archive, const std::string& part, const ReadLimits& limits,
                        XmlHandler& handler, std::size_t* inflated = nullptr) {
  // Every chunk of the part goes to the same stream, whose result the callback returns to
  // archive.read; finish runs only when the read succeeded.
  XmlStream stream(part, handler);
  if (auto r = archive.read(part, part_limit(archive, limits),
                            [&](std::string_view chunk) {
                              // Counted before the chunk is fed, so a handler checking sheet_bytes
                              // already sees the chunk it is parsing.
                              if (inflated) *inflated += chunk.size();
                              return stream.feed(chunk);
                            });
      !r)
    return r;
  return stream.finish();
}

struct Relationship {
  std::string type;
  std::string target;
};

class RelationshipsHandler final : public XmlHandler {
 public:
  // Keyed by relationship id: a later entry with the same id replaces the earlier one, and loops
  // over the map run in id order, not document order.
  std::map<std::string, Relationship> by_id;
  Result<void> start(std::string_view name, const char** attributes) override {
    if (name != "Relationship") return {};
    const char* id = attribute(attributes, "Id");
    const char* type = attribute(attributes, "Type");
    const char* target = attribute(attributes, "Target");
    const char* mode = attribute(attributes, "TargetMode");
    // External targets name no package entry and are left out, as is an entry without Id or
    // Target; a missing Type becomes "".
    if (id && target && !(mode && std::string_view(mode) == "External"))
      by_id[id] = Relationship{type ? type : "", target};
    return {};
  }
  Result<void> end(std::string_view) override { return {}; }
  void text(std::string_view) override {}
};

class WorkbookHandler final : public XmlHandler {
 public:
  explicit WorkbookHandler(std::string_view wanted) : wanted_(wanted) {}
  std::optional<std::string> relationship_id;
  Result<void> start(std::string_view name, const char** attributes) override {
    // Only the first sheet with the wanted name is taken; later ones with the same name are
    // ignored.
    if (name != "sheet" || relationship_id) return {};
    const char* sheet_name = attribute(attributes, "name");
    if (sheet_name && std::string_view(sheet_name) == wanted_) {
      const char* id = attribute(attributes, "id");
      if (!id) return Failure{"worksheet \"" + std::string(wanted_) + "\" has no relationship"};
      relationship_id = id;
    }
    return {};
  }
  Result<void> end(std::string_view) override { return {}; }
  void text(std::string_view) override {}

 private:
  std::string_view wanted_;
};

// The shared strings a sheet names, kept as one buffer with offsets. The others are skipped as
// the part is parsed, and parsing stops after the last one named: what the table holds is bounded
// by what the sheet's cells can take from it, however many strings the part lists.
class SharedStrings final : public XmlHandler {
 public:
  // `wanted`: the indices the sheet names, sorted and without repeats.
  explicit SharedStrings(std::vector<std::uint32_t> wanted) : wanted_(std::move(wanted)) {}

  // Whether every wanted string has been read: the part needs no further parsing.
  bool complete() const { return offsets_.size() == wanted_.size(); }
  std::size_t text_bytes() const { return buffer_.size(); }

  // A wanted string, or nullopt when the table ends before its index.
  std::optional<std::string_view> at(std::size_t index) const {
    // wanted_ is sorted, so an index's position in it is also the position of its offset: with
    // wanted {2, 9, 40}, string 9 starts at offsets_[1].
    auto found = std::lower_bound(wanted_.begin(), wanted_.end(), index);
    if (found == wanted_.end() || *found != index) return std::nullopt;
    auto i = static_cast<std::size_t>(found - wanted_.begin());
    // A wanted string that the table ended before has no offset.
    if (i >= offsets_.size()) return std::nullopt;
    std::size_t begin = offsets_[i];
    // Each string runs to the next one's offset, the last one to the end of the buffer.
    std::size_t end = i + 1 < offsets_.size() ? offsets_[i + 1] : buffer_.size();
    return std::string_view(buffer_).substr(begin, end - begin);
  }

  Result<void> start(std::string_view name, const char**) override {
    if (name == "si") {
      // items_ counts every item, kept or not, so it is this item's table index: with wanted {2,
      // 9} the third and tenth items are kept. complete() is checked first so wanted_ is never
      // indexed past its end, also when it is empty.
      keeping_ = !complete() && wanted_[offsets_.size()] == items_++;
      if (keeping_) offsets_.push_back(buffer_.size());
      in_item_ = true;
    } else if (name == "rPh") {
      // Phonetic runs sit inside an item but are not part of its text; their <t> elements are
      // ignored while the depth is above zero.
      ++phonetic_depth_;
    } else if (name == "t" && in_item_ && phonetic_depth_ == 0) {
      in_text_ = true;
    }
    return {};
  }
  Result<void> end(std::string_view name) override {
    if (name == "si") {
      // Decoded as soon as the item ends, while it is still the last one in the buffer.
      if (keeping_) decode_item();
      keeping_ = in_item_ = false;
      // read_worksheet tells this failure from any other only by complete() being true after the
      // parse.
      if (complete()) return Failure{"all shared strings read"};  // stops the parsing; see complete()
    } else if (name == "rPh" && phonetic_depth_ > 0) {
      --phonetic_depth_;
    } else if (name == "t") {
      in_text_ = false;
    }
    return {};
  }
  void text(std::string_view characters) override {
    // Text of skipped items is never held, so the buffer is bounded by the wanted strings.
    if (in_text_ && keeping_) buffer_.append(characters);
  }

 private:
  // The last item as stored becomes the text it stands for ("_x000D_" a carriage return, ...).
  void decode_item() {
    std::size_t begin = offsets_.back();
    std::string_view item = std::string_view(buffer_).substr(begin);
    // An item without "_x" has nothing to decode and stays as stored.
    if (item.find("_x") == std::string_view::npos) return;
    std::string decoded = decode_escapes(item);
    // Only the item from its own offset to the end is replaced, so the offsets of earlier items
    // stay valid.
    buffer_.replace(begin, std::string::npos, decoded);
  }

  std::vector<std::uint32_t> wanted_;
  std::string buffer_;
  std::vector<std::size_t> offsets_;  // one for each wanted string read so far
  std::uint32_t items_ = 0;
  bool keeping_ = false;
  bool in_item_ = false;
  bool in_text_ = false;
  int phonetic_depth_ = 0;
};

// A cell's type attribute, read once per cell.
enum class StoredAs { number, shared_string, inline_string, formula_string, boolean, error, date, unknown };

// A cell with no type attribute is taken as a number by start_cell; a type not listed here becomes
// unknown and makes that cell fail in make_cell.
StoredAs stored_as(std::string_view type) {
  if (type == "s") return StoredAs::shared_string;
  if (type == "inlineStr") return StoredAs::inline_string;
  if (type == "n") return StoredAs::number;
  if (type == "str") return StoredAs::formula_string;
  if (type == "b") return StoredAs::boolean;
  if (type == "e") return StoredAs::error;
  if (type == "d") return StoredAs::date;
  return StoredAs::unknown;
}

// A stored string's text, taken from the buffer when there is no escape to decode.
std::string take_decoded(std::string& stored) {
  // Moves the buffer out instead of copying it; the caller's string stays unspecified until
  // start_cell clears it for the next cell.
  if (stored.find("_x") == std::string::npos) return std::move(stored);
  return decode_escapes(stored);
}

// Sorts one row's cells by column; a column given twice keeps its last cell.
void order_row(std::vector<SheetCell>& cells) {
  auto before = [](const SheetCell& a, const SheetCell& b) { return a.column < b.column; };
  // A row already in column order with no column given twice returns without touching its cells.
  if (std::is_sorted(cells.begin(), cells.end(), before)) {
    if (std::adjacent_find(cells.begin(), cells.end(), [](auto& a, auto& b) { return a.column == b.column; }) ==
        cells.end())
      return;
  } else {
    // A stable sort keeps cells of one column in document order, so the last of them is still
    // last: columns 2, 0, 2 sort to 0, 2, 2 and compact to 0 and the second 2.
    std::stable_sort(cells.begin(), cells.end(), before);
  }
  std::size_t kept = 0;
  // Compacts in place: kept counts the cells already placed at the front, and a cell with the same
  // column as the last placed one overwrites it.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (kept > 0 && cells[kept - 1].column == cells[i].column)
      cells[kept - 1] = std::move(cells[i]);
    else if (kept != i)
      cells[kept++] = std::move(cells[i]);
    else
      ++kept;
  }
  cells.resize(kept);
}

// Rows go to the sink as soon as they end, which keeps memory flat for sheets in order (every
// writer's). A sheet out of order is read a second time with every cell collected first. Before
// either, a sheet with a shared-strings table is read once for the strings its cells name.
class WorksheetHandler final : public XmlHandler {
 public:
  // name_strings only lists shared-string indices, stream hands rows on as they end, and collect
  // holds every kept cell until finish.
  enum class Mode { name_strings, stream, collect };
  WorksheetHandler(const SharedStrings& strings, std::uint32_t first_row, const ReadLimits& limits, Mode mode,
                   RowSink& sink)
      : strings_(strings), first_row_(first_row), limits_(limits), mode_(mode), sink_(sink) {}

  // The sheet's bytes parsed so far: kept text may reach what the parts hold, and a little more.
  std::size_t sheet_bytes = 0;

  // Set only when a streamed cell belongs to a row before the pending one; read_worksheet then
  // reads the sheet again in collect mode.
  bool out_of_order = false;

  // The shared strings named by the cells read, sorted and without repeats (Mode::name_strings).
  std::vector<std::uint32_t> take_named_strings() {
    // Cells naming one string are listed once each as they come, so repeats are removed only here.
    std::sort(named_strings_.begin(), named_strings_.end());
    named_strings_.erase(std::unique(named_strings_.begin(), named_strings_.end()), named_strings_.end());
    return std::move(named_strings_);
  }

  // Hands the remaining rows to the sink once the whole part is read.
  Result<void> finish() {
    // In stream mode only the last row can still be pending.
    if (mode_ == Mode::stream) return flush();
    auto before = [](const SheetCell& a, const SheetCell& b) { return a.row < b.row; };
    // Sorted by row only; the stable sort keeps each row's cells in document order, so order_row
    // in flush still keeps a repeated column's last cell.
    std::stable_sort(collected_.begin(), collected_.end(), before);
    for (std::size_t begin = 0, end = 0; begin < collected_.size(); begin = end) {
      end = begin;
      while (end < collected_.size() && collected_[end].row == collected_[begin].row) ++end;
      // Moves one row's run of cells into pending_ so flush treats it like a streamed row.
      pending_.assign(std::make_move_iterator(collected_.begin() + static_cast<std::ptrdiff_t>(begin)),
                      std::make_move_iterator(collected_.begin() + static_cast<std::ptrdiff_t>(end)));
      if (auto r = flush(); !r) return r;
    }
    return {};
  }

  Result<void> start(std::string_view name, const char** attributes) override {
    if (name == "row") return start_row(attributes);
    if (name == "c") return start_cell(attributes);
    // Values and texts count only between a cell's start and end; a <v> or <t> elsewhere is
    // ignored.
    if (!in_cell_) return {};
    if (name == "v") {
      in_value_ = true;
      // has_value_ tells an empty <v/> from no <v> at all, which for formula strings and errors
      // decides between an empty cell and one with empty text.
      has_value_ = true;
    } else if (name == "is") {
      in_inline_ = true;
      has_inline_ = true;
    } else if (name == "rPh") {
      ++phonetic_depth_;
    } else if (name == "t" && in_inline_ && phonetic_depth_ == 0) {
      in_inline_text_ = true;
    }
    return {};
  }

  Result<void> end(std::string_view name) override {
    if (name == "c") return end_cell();
    if (name == "v") in_value_ = false;
    else if (name == "is") in_inline_ = false;
    else if (name == "rPh" && phonetic_depth_ > 0) --phonetic_depth_;
    else if (name == "t") in_inline_text_ = false;
    return {};
  }

  void text(std::string_view characters) override {
    if (in_value_) value_.append(characters);
    else if (in_inline_text_) inline_.append(characters);
  }

 private:
  Result<void> start_row(const char** attributes) {
    if (const char* r = attribute(attributes, "r")) {
      auto number = parse_number(r);
      // Rejects 0, rows past kMaxRows and any value that changes when cast to uint32_t.
      if (!number || *number < 1 || *number > kMaxRows || *number != static_cast<std::uint32_t>(*number))
        return Failure{"invalid row number \"" + std::string(r) + "\" in the worksheet"};
      // Stored 0-based: r="1" is row 0.
      row_ = static_cast<std::uint32_t>(*number) - 1;
    } else {
      // A row without r follows the previous row; the first such row in the sheet is row 0.
      row_ = started_ ? row_ + 1 : 0;
      if (row_ >= kMaxRows) return Failure{"the worksheet has more than " + std::to_string(kMaxRows) + " rows"};
    }
    started_ = true;
    // Cells without r in this row are numbered from column 0.
    next_column_ = 0;
    return {};
  }

  Result<void> start_cell(const char** attributes) {
    if (in_cell_) return Failure{"nested cell in the worksheet"};
    const char* r = nullptr;
    const char* type = nullptr;
    // Attributes come as name/value pairs ended by a null name; names are compared by local name,
    // so a prefixed r or t counts too.
    for (const char** a = attributes; a && a[0]; a += 2) {
      auto name = local_name(a[0]);
      if (name == "r") r = a[1];
      else if (name == "t") type = a[1];
    }
    if (r) {
      auto position = parse_reference(r);
      if (!position) return Failure{"invalid cell reference \"" + std::string(r) + "\" in the worksheet"};
      position_ = *position;
    } else {
      if (next_column_ >= kMaxColumns)
        return Failure{"the worksheet has more than " + std::to_string(kMaxColumns) + " columns"};
      // A cell without r takes the current row and the column after the previous cell.
      position_ = CellPosition{row_, next_column_};
    }
    // Set after an explicit reference too: a cell without r after "C5" lands in column D of the
    // current row.
    next_column_ = position_.column + 1;
    stored_as_ = type ? stored_as(type) : StoredAs::number;
    // Kept only for the failure message in make_cell.
    if (stored_as_ == StoredAs::unknown) unknown_type_ = type;
    in_cell_ = true;
    has_value_ = has_inline_ = false;
    value_.clear();
    inline_.clear();
    return {};
  }

  Failure bad_cell(std::string_view what) const {
    return Failure{std::string(what) + " in cell " + column_name(position_.column) + std::to_string(position_.row + 1)};
  }

  Failure too_many_cells() const {
    return Failure{"the worksheet holds more than " + std::to_string(limits_.max_cells) + " cells"};
  }

  Result<void> end_cell() {
    // Reset before any early return, so a skipped or failed cell leaves nothing behind for the
    // next one.
    in_cell_ = in_value_ = in_inline_ = in_inline_text_ = false;
    phonetic_depth_ = 0;
    // The rows above the first are never read, whatever their cells hold.
    if (position_.row < first_row_) return {};
    // The naming pass builds no cells, so it neither counts them nor checks their text.
    if (mode_ == Mode::name_strings) return name_string();
    auto made = make_cell();
    if (!made) return Failure{made.error()};
    // Empty cells are neither kept nor counted against max_cells.
    if (made->kind == Cell::Kind::empty) return {};
    // The count is compared before it grows, so the first max_cells kept cells pass and the next
    // one fails.
    if (kept_cells_++ >= limits_.max_cells) return too_many_cells();
    kept_text_bytes_ += made->text.size();
    // Kept text may exceed the sheet bytes parsed so far plus the shared strings held by at most
    // max_text_bytes; a short string copied into many cells is what reaches this.
    if (kept_text_bytes_ > limits_.max_text_bytes + sheet_bytes + strings_.text_bytes())
      return Failure{"the worksheet holds more than " + std::to_string(limits_.max_text_bytes / (1024 * 1024)) +
                     " MiB of text beyond what its parts hold"};
    SheetCell cell{position_.row, position_.column, std::move(*made)};
    if (mode_ == Mode::collect) {
      collected_.push_back(std::move(cell));
      return {};
    }
    // In stream mode a new row first flushes the pending one. A lower row is the only sign that
    // the sheet is out of order, so reading stops here and the flag asks for the collecting pass.
    if (!pending_.empty() && cell.row != pending_.front().row) {
      if (cell.row < pending_.front().row) {
        out_of_order = true;
        return Failure{"the worksheet lists its rows out of order"};
      }
      if (auto r = flush(); !r) return r;
    }
    pending_.push_back(std::move(cell));
    return {};
  }

  Result<void> flush() {
    if (pending_.empty()) return {};
    order_row(pending_);
    // All pending cells share one row, whose index goes with them; pending_ is cleared whatever
    // the sink returns.
    auto r = sink_.row(pending_.front().row, pending_);
    pending_.clear();
    return r;
  }

  static std::string_view trimmed(std::string_view v) {
    // Strips the whitespace XML allows around a value: space, newline, carriage return and tab.
    while (!v.empty() && (v.front() == ' ' || v.front() == '\n' || v.front() == '\r' || v.front() == '\t'))
      v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\n' || v.back() == '\r' || v.back() == '\t'))
      v.remove_suffix(1);
    return v;
  }

  // The index a shared-string cell names; nullopt for an empty one.
  Result<std::optional<std::uint32_t>> string_index() const {
    std::string_view value = trimmed(value_);
    if (value.empty()) return std::optional<std::uint32_t>{};
    std::uint32_t index = 0;
    // from_chars takes no sign and fails on overflow or leftover characters, so "-1", "4294967296"
    // and "1x" all fail as out of range.
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
    if (ec != std::errc{} || end != value.data() + value.size())
      return bad_cell("shared string index \"" + std::string(value) + "\" out of range");
    return std::optional<std::uint32_t>{index};
  }

  Result<void> name_string() {
    // Only shared-string cells can take text from the table.
    if (stored_as_ != StoredAs::shared_string) return {};
    auto index = string_index();
    if (!index) return Failure{index.error()};
    // An empty index names no string.
    if (!*index) return {};
    // Each naming cell is a kept cell: the list stays within the cell bound.
    if (named_strings_.size() >= limits_.max_cells) return too_many_cells();
    // Repeats stay in the list until take_named_strings, so a sheet naming one string in many
    // cells still meets the bound above.
    named_strings_.push_back(**index);
    return {};
  }

  Result<Cell> make_cell() {
    using Kind = Cell::Kind;
    std::string_view value = trimmed(value_);
    if (stored_as_ == StoredAs::shared_string) {
      auto index = string_index();
      if (!index) return Failure{index.error()};
      // A shared-string cell with no index is empty and so dropped by end_cell.
      if (!*index) return Cell{};
      auto text = strings_.at(**index);
      // Fails when the index lies past the end of the table.
      if (!text) return bad_cell("shared string index \"" + std::string(value) + "\" out of range");
      return Cell{Kind::text, std::string(*text)};
    }
    // Formula strings keep their untrimmed text, unlike the types that use the trimmed value.
    if (stored_as_ == StoredAs::formula_string) return has_value_ ? Cell{Kind::text, take_decoded(value_)} : Cell{};
    if (stored_as_ == StoredAs::inline_string) {
      // Inline text from <is> wins; a <v> is used only when there is none.
      if (has_inline_) return Cell{Kind::text, take_decoded(inline_)};
      return has_value_ ? Cell{Kind::text, take_decoded(value_)} : Cell{};
    }
    if (stored_as_ == StoredAs::boolean) {
      if (value.empty()) return Cell{};
      if (value == "1" || value == "true") return Cell{Kind::boolean, "true"};
      if (value == "0" || value == "false") return Cell{Kind::boolean, "false"};
      return Cell{Kind::text, std::string(value)};  // a field is text: what is stored is kept
    }
    if (stored_as_ == StoredAs::error) return has_value_ ? Cell{Kind::error, std::string(value)} : Cell{};
    // Date text is passed on as stored, only trimmed.
    if (stored_as_ == StoredAs::date) return value.empty() ? Cell{} : Cell{Kind::date_text, std::string(value)};
    if (stored_as_ == StoredAs::number) {
      if (value.empty()) return Cell{};
      auto text = number_text(value);
      if (!text) return Cell{Kind::text, std::string(value)};  // no number: kept as stored, like one past range
      return Cell{Kind::number, std::move(*text)};
    }
    // Only StoredAs::unknown reaches here.
    return bad_cell("unknown cell type \"" + unknown_type_ + "\"");
  }

  const SharedStrings& strings_;
  std::uint32_t first_row_;
  const ReadLimits& limits_;
  Mode mode_;
  RowSink& sink_;
  // The counts belong to one handler, so the collecting pass starts its bounds afresh.
  std::size_t kept_cells_ = 0;
  std::size_t kept_text_bytes_ = 0;
  std::vector<SheetCell> pending_;
  std::vector<SheetCell> collected_;
  std::vector<std::uint32_t> named_strings_;
  bool started_ = false;
  // 0-based; together with started_ it numbers rows that carry no r.
  std::uint32_t row_ = 0;
  std::uint32_t next_column_ = 0;
  CellPosition position_{};
  std::string unknown_type_;
  StoredAs stored_as_ = StoredAs::number;
  std::string value_;
  std::string inline_;
  bool in_cell_ = false, in_value_ = false, in_inline_ = false, in_inline_text_ = false;
  bool has_value_ = false, has_inline_ = false;
  int phonetic_depth_ = 0;
};

Result<std::string> find_workbook_part(ZipArchive& archive, const ReadLimits& limits) {
  const std::string fallback = "xl/workbook.xml";
  // The package relationships name the workbook; without them, or when none of their workbook
  // targets exists, "xl/workbook.xml" is tried.
  if (archive.contains("_rels/.rels")) {
    RelationshipsHandler rels;
    if (auto r = parse_part(archive, "_rels/.rels", limits, rels); !r) return Failure{r.error()};
    // Targets are tried in relationship-id order and the first that exists is taken.
    for (const auto& [id, rel] : rels.by_id)
      if (ends_with(rel.type, kOfficeDocument)) {
        // Package relationships resolve against the package root.
        auto part = resolve_target("", rel.target);
        if (archive.contains(part)) return part;
      }
  }
  if (archive.contains(fallback)) return fallback;
  return Failure{"not an .xlsx workbook: the package holds no workbook"};
}

}  // namespace

Result<void> read_worksheet(ZipArchive& archive, std::string_view sheet_name, std::uint32_t first_row,
                            const ReadLimits& limits, RowSink& sink) {
  auto workbook_part = find_workbook_part(archive, limits);
  if (!workbook_part) return Failure{workbook_part.error()};

  WorkbookHandler workbook(sheet_name);
  // The workbook gives only the sheet's relationship id; the part name comes from the workbook's
  // own relationships.
  if (auto r = parse_part(archive, *workbook_part, limits, workbook); !r) return r;
  if (!workbook.relationship_id) return Failure{"worksheet \"" + std::string(sheet_name) + "\" not found"};

  RelationshipsHandler rels;
  auto rels_part = rels_of(*workbook_part);
  // Without a relationships part the lookup below finds nothing and fails with "has no part".
  if (archive.contains(rels_part))
    if (auto r = parse_part(archive, rels_part, limits, rels); !r) return r;
  auto sheet_rel = rels.by_id.find(*workbook.relationship_id);
  if (sheet_rel == rels.by_id.end())
    return Failure{"worksheet \"" + std::string(sheet_name) + "\" has no part in the package"};
  auto base = folder_of(*workbook_part);
  // Sheet targets are relative to the workbook's folder: "worksheets/sheet1.xml" under "xl/" gives
  // "xl/worksheets/sheet1.xml".
  auto sheet_part = resolve_target(base, sheet_rel->second.target);
  if (!archive.contains(sheet_part))
    return Failure{"worksheet \"" + std::string(sheet_name) + "\" has no part in the package"};

  std::optional<std::string> strings_part;
  // The first shared-strings relationship in id order whose part exists is used.
  for (const auto& [id, rel] : rels.by_id)
    if (ends_with(rel.type, kSharedStrings)) {
      auto part = resolve_target(base, rel.target);
      if (archive.contains(part)) {
        strings_part = std::move(part);
        break;
      }
    }
  std::vector<std::uint32_t> named;
  if (strings_part) {
    // The naming pass builds no cells, so an empty table serves it.
    const SharedStrings none({});
    WorksheetHandler naming(none, first_row, limits, WorksheetHandler::Mode::name_strings, sink);
    if (auto r = parse_part(archive, sheet_part, limits, naming); !r) return r;
    named = naming.take_named_strings();
  }
  SharedStrings strings(std::move(named));
  // With no string named, complete() already holds and the table part is not read at all.
  if (strings_part && !strings.complete())
    // Stopped by the table itself once it holds every string named; any other failure stands.
    if (auto r = parse_part(archive, *strings_part, limits, strings); !r && !strings.complete()) return r;

  WorksheetHandler streamed(strings, first_row, limits, WorksheetHandler::Mode::stream, sink);
  auto r = parse_part(archive, sheet_part, limits, streamed, &streamed.sheet_bytes);
  // Success still leaves the last row pending until finish.
  if (r) return streamed.finish();
  // Sink failures and limit failures end the reading; only rows out of order lead to a second
  // pass.
  if (!streamed.out_of_order) return r;
  // The sink forgets the streamed rows before any row comes again.
  sink.restart();
  WorksheetHandler collected(strings, first_row, limits, WorksheetHandler::Mode::collect, sink);
  // The second pass parses the sheet from the start with fresh counts and hands rows on only in
  // finish.
  if (auto again = parse_part(archive, sheet_part, limits, collected, &collected.sheet_bytes); !again) return again;
  return collected.finish();
}

}  // namespace ondrask::excel
