/** A client's file that cannot be read as its format: where it fails, for the user. */
export class ConfigProblem extends Error {
  readonly line: number;
  readonly column: number;

  constructor(reason: string, line: number, column: number) {
    super(`${reason} at line ${line}, column ${column}`);
    this.name = 'ConfigProblem';
    this.line = line;
    this.column = column;
  }
}

/** The 1-based line and column of an offset in `text`. */
export function lineAndColumn(text: string, offset: number): { line: number; column: number } {
  const before = text.slice(0, offset);
  const lineStart = before.lastIndexOf('\n') + 1;
  return { line: before.split('\n').length, column: offset - lineStart + 1 };
}

/** How a file lays out its text, so that what the app adds looks like the rest. */
export interface TextStyle {
  eol: string;
  indent: string;
}

export function textStyleOf(text: string): TextStyle {
  const eol = text.includes('\r\n') ? '\r\n' : '\n';
  const indented = /^([ \t]+)\S/m.exec(text);
  return { eol, indent: indented ? (indented[1].startsWith('\t') ? '\t' : indented[1]) : '  ' };
}
