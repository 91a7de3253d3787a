// How deep the elements of an XML text nest, read from its bytes as they inflate, without
// building anything. The DOCX reader walks its element tree recursively, so a small part nested
// a hundred thousand deep exhausts the stack after seconds of work and hundreds of megabytes.
//
// The reading is loose on purpose: whatever starts like an element counts as one unless it plainly
// closes itself, so markup the parser would take cannot slip past by an odd spelling. Comments,
// CDATA sections, processing instructions and declarations hold no elements.

const LT = 0x3c;
const GT = 0x3e;
const SLASH = 0x2f;
const BANG = 0x21;
const QUESTION = 0x3f;
const DASH = 0x2d;
const BRACKET = 0x5b;
const DOUBLE_QUOTE = 0x22;
const SINGLE_QUOTE = 0x27;

const enum State {
  Text,
  Open, // after "<"
  Tag, // inside an opening tag
  Value, // inside a quoted value of an opening tag
  Close, // inside a closing tag
  Markup, // after "<!"
  CommentOpen, // after "<!-": the second "-" belongs to the opening, not to the end
  Skip, // inside a comment, a CDATA section, a processing instruction or a declaration
}

const encode = (text: string) => Array.from(text, (c) => c.charCodeAt(0));
const COMMENT_END = encode('-->');
const CDATA_END = encode(']]>');
const INSTRUCTION_END = encode('?>');
const DECLARATION_END = encode('>');

export class NestingMeter {
  private state = State.Text;
  private depth = 0;
  private deepest = 0;
  private quote = 0;
  private lastInTag = 0; // the last byte above a space seen in the current opening tag
  private terminator = DECLARATION_END;
  private matched = 0;

  /** The deepest level any element reached so far; the root element is level 1. */
  get maxDepth(): number {
    return this.deepest;
  }

  feed(bytes: Uint8Array): void {
    for (let i = 0; i < bytes.length; i++) this.step(bytes[i]);
  }

  private step(b: number): void {
    switch (this.state) {
      case State.Text:
        if (b === LT) this.state = State.Open;
        return;
      case State.Open:
        if (b === SLASH) this.state = State.Close;
        else if (b === BANG) this.state = State.Markup;
        else if (b === QUESTION) this.skipUntil(INSTRUCTION_END);
        else if (b === LT) return; // "<<": the second one may start the tag
        else {
          this.state = State.Tag;
          this.lastInTag = b;
          if (b === GT) this.endTag();
        }
        return;
      case State.Tag:
        if (b === GT) this.endTag();
        else if (b === DOUBLE_QUOTE || b === SINGLE_QUOTE) {
          this.quote = b;
          this.lastInTag = b;
          this.state = State.Value;
        } else if (b > 0x20) this.lastInTag = b;
        return;
      case State.Value:
        if (b === this.quote) this.state = State.Tag;
        return;
      case State.Close:
        if (b === GT) {
          if (this.depth > 0) this.depth--;
          this.state = State.Text;
        }
        return;
      case State.Markup:
        if (b === DASH) this.state = State.CommentOpen;
        else if (b === BRACKET) this.skipUntil(CDATA_END);
        else if (b === GT) this.state = State.Text;
        else this.skipUntil(DECLARATION_END);
        return;
      case State.CommentOpen:
        this.skipUntil(COMMENT_END);
        return;
      case State.Skip:
        this.skipStep(b);
        return;
    }
  }

  private endTag(): void {
    this.state = State.Text;
    if (this.lastInTag === SLASH) return; // "<br/>" opens nothing
    this.depth++;
    if (this.depth > this.deepest) this.deepest = this.depth;
  }

  private skipUntil(terminator: number[]): void {
    this.state = State.Skip;
    this.terminator = terminator;
    this.matched = 0;
  }

  private skipStep(b: number): void {
    const end = this.terminator;
    if (b === end[this.matched]) {
      if (++this.matched === end.length) this.state = State.Text;
      return;
    }
    // "--->" and "]]]>" still end their section: a repeated first byte keeps what matched.
    if (this.matched > 1 && end[0] === end[1] && b === end[0]) return;
    this.matched = b === end[0] ? 1 : 0;
  }
}

/** The deepest level the elements of `text` reach. */
export function nestingDepth(text: string): number {
  const meter = new NestingMeter();
  meter.feed(new TextEncoder().encode(text));
  return meter.maxDepth;
}
