// The GTK smoke's check of the settings' knowledge import: a PDF and a DOCX, made in the page,
// are read in the real web view.
#include <utility>

#include <fmt/format.h>

#include "tools/gtk_smoke/checks.h"

namespace smoke {
namespace {

// Documents chosen in the settings' knowledge import are read in the real web view: a PDF by the
// pdf.js worker (a module worker from the app scheme) and a DOCX by mammoth. Both are made here.
constexpr char kKnowledgeDocuments[] = R"JS(
  const pdfFile = () => {
    const content = 'BT /F1 18 Tf 72 720 Td (Delivery takes one hour.) Tj ET';
    const objects = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
      '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
      '<< /Length ' + content.length + ' >>\nstream\n' + content + '\nendstream'];
    let pdf = '%PDF-1.4\n';
    const offsets = objects.map((body, i) => { const at = pdf.length; pdf += (i + 1) + ' 0 obj\n' + body + '\nendobj\n'; return at; });
    const xref = pdf.length;
    pdf += 'xref\n0 ' + (objects.length + 1) + '\n0000000000 65535 f \n';
    for (const at of offsets) pdf += String(at).padStart(10, '0') + ' 00000 n \n';
    pdf += 'trailer\n<< /Size ' + (objects.length + 1) + ' /Root 1 0 R >>\nstartxref\n' + xref + '\n%%EOF\n';
    return new File([pdf], 'faq.pdf', { type: 'application/pdf' });
  };
  // A ZIP of stored entries: the three parts a DOCX needs.
  const docxFile = () => {
    const crcTable = Array.from({ length: 256 }, (_, n) => {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      return c >>> 0;
    });
    const crc32 = (bytes) => { let c = 0xffffffff; for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
    const parts = [
      ['[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        + '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        + '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'],
      ['_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        + '<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>'],
      ['word/document.xml', '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
        + '<w:p><w:r><w:t>Оплата картой или наличными.</w:t></w:r></w:p></w:body></w:document>'],
    ];
    const chunks = [];
    const central = [];
    let offset = 0;
    const u16 = (v) => [v & 0xff, (v >>> 8) & 0xff];
    const u32 = (v) => [...u16(v & 0xffff), ...u16(v >>> 16)];
    for (const [name, text] of parts) {
      const nameBytes = new TextEncoder().encode(name);
      const data = new TextEncoder().encode(text);
      const common = [...u16(20), ...u16(0), ...u16(0), ...u16(0), ...u16(0), ...u32(crc32(data)), ...u32(data.length), ...u32(data.length), ...u16(nameBytes.length), ...u16(0)];
      const local = new Uint8Array([...u32(0x04034b50), ...common, ...nameBytes]);
      central.push(new Uint8Array([...u32(0x02014b50), ...u16(20), ...common, ...u16(0), ...u16(0), ...u16(0), ...u32(0), ...u32(offset), ...nameBytes]));
      chunks.push(local, data);
      offset += local.length + data.length;
    }
    const size = central.reduce((sum, c) => sum + c.length, 0);
    const end = new Uint8Array([...u32(0x06054b50), ...u16(0), ...u16(0), ...u16(parts.length), ...u16(parts.length), ...u32(size), ...u32(offset), ...u16(0)]);
    return new File([...chunks, ...central, end], 'faq.docx', { type: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document' });
  };
)JS";

}  // namespace

// Opens the knowledge block once, then feeds it the two documents one after the other through the
// same file input, with one check for each. There is no early return: a failed opening is carried
// into both checks as their error, and the closing click and the hiding of the window run on every
// path. The page must not reload between the steps, since the made files live on its window
// object.
void check_settings_document_import(const shell::App& app, Checks& checks) {
  auto setup = app.window("setup");
  (void)setup->show();
  // The document builders are put in front, so pdfFile and docxFile are in scope of the same
  // script. This text is joined rather than formatted, so its braces stay single. The pause gives
  // the page time to draw the file input after the click. A missing import button is not reported
  // by itself: the optional call skips the click, and the script goes on to look for the input.
  // Each early return names what was missing, and only 'open' means the files are ready.
  const std::string open = std::string(kKnowledgeDocuments) + R"JS(
    document.getElementById('section-tab-sources').click();
    const block = document.querySelector('[data-block="knowledge"]');
    if (!block) return 'no knowledge block';
    [...block.querySelectorAll('button')].find((b) => b.textContent === 'Подключить знания компании')?.click();
    await new Promise((r) => setTimeout(r, 300));
    const input = block.querySelector('[data-input="knowledge-files"]');
    if (!input) return 'no file input';
    window.smokeDocuments = { pdf: pdfFile(), docx: docxFile() };
    return 'open';
  )JS";
  auto opened = probe::run_script(app, "setup", open);
  // The first member is both the property name in window.smokeDocuments and the label in the
  // check's name. The second is the sentence written into that document by its builder above, so a
  // change to one needs the same change in the other.
  const std::pair<const char*, const char*> documents[] = {{"pdf", "Delivery takes one hour."},
                                                           {"docx", "Оплата картой или наличными."}};
  int count = 0;
  for (const auto& [kind, text] : documents) {
    // Raised before the import because the page's ready line is expected to give the running
    // total: 1 after the PDF, 2 after the DOCX. It counts documents tried, so the second total
    // holds only if the first import was accepted.
    ++count;
    // A script cannot build a FileList directly, so the file goes through a DataTransfer whose
    // list the input accepts. Assigning it fires no event, hence the change event sent by hand.
    // Doubled braces come out single after formatting; for "pdf" the lone placeholder gives
    // window.smokeDocuments.pdf.
    const std::string choose = fmt::format(
        "const input = document.querySelector('[data-block=\"knowledge\"] [data-input=\"knowledge-files\"]'); "
        "const files = new DataTransfer(); files.items.add(window.smokeDocuments.{}); input.files = files.files; "
        "input.dispatchEvent(new Event('change', {{ bubbles: true }})); return true;",
        kind);
    // The choosing script runs only after 'open'. Otherwise the reason the opening script
    // returned, such as "no file input", or its own error becomes the error here.
    auto chosen = opened && *opened == Json("open")
                      ? probe::run_script(app, "setup", choose)
                      : shell::Result<Json>(std::unexpected(opened ? opened->dump() : opened.error()));
    // A failed choice skips the wait of up to 30 seconds. An error element also ends the wait, so
    // a refused document is reported without sitting out the limit; true here means the import
    // settled, not that it succeeded.
    const bool read = chosen &&
                      wait_in_page(
                          app, "setup",
                          fmt::format("const block = document.querySelector('[data-block=\"knowledge\"]'); "
                                      "return block.textContent.includes('Готово к проверке: {} источников') || "
                                      "block.querySelector('.st-error') !== null;",
                                      count),
                          30s);
    // Collects error texts along with the source previews, and runs even when the wait failed, so
    // that the check can print what the page showed.
    auto shown = probe::run_script(app, "setup",
                                   "const block = document.querySelector('[data-block=\"knowledge\"]'); "
                                   "return [...block.querySelectorAll('.st-error, [data-list=\"sources\"] pre')]"
                                   ".map((e) => e.textContent);");
    // The sentence itself has to appear, since the wait also ends on an error. Searching the dump
    // for Russian text relies on dump() leaving non-ASCII characters unescaped.
    const bool has_text = read && shown && shown->dump().find(text) != std::string::npos &&
                          shown->dump().find("не удалось") == std::string::npos;
    // The detail gives the earliest failure: the choice's error first, then that of reading the
    // page, and otherwise the texts found.
    checks.expect(fmt::format("a {} chosen in the knowledge import is read in the web view", kind), has_text,
                  chosen ? (shown ? shown->dump() : shown.error()) : chosen.error());
  }
  (void)probe::run_script(
      app, "setup",
      "const block = document.querySelector('[data-block=\"knowledge\"]'); "
      "[...block.querySelectorAll('button')].find((b) => b.textContent === 'Закрыть импорт')?.click(); "
      "return true;");
  (void)setup->hide();
}

}  // namespace smoke
