{ A POS program's calls into Kelvora.dll and Tamblin.dll, built with the
  declarations and the example of docs/hosts.md (kelvora_decl.inc and
  kelvora_example.inc, cut from the document when the test builds this
  program) in one of its two forms. For the Delphi 7 form the three files are
  saved in Windows-1251, as a Delphi 7 project's would be, and DELPHI7 is
  defined.
  After every call it prints whether the stack pointer is where it was, which
  holds only when the callee removed exactly the arguments pushed. }
program kelvora_pos;

{$mode delphi}
{$ifndef DELPHI7}
{$codepage utf8}
{$endif}
{$asmmode intel}

{$I kelvora_decl.inc}

var
  StackBefore, StackAfter: Longint;

procedure Report(const Name: string; const Result: string);
var
  Moved: string;
begin
  if StackAfter = StackBefore then
    Moved := 'stack kept'
  else
  begin
    Str(StackAfter - StackBefore, Moved);
    Moved := 'stack moved ' + Moved;
  end;
  if Result <> '' then
    Writeln(Name, ' ', Result, ' ', Moved)
  else
    Writeln(Name, ' ', Moved);
end;

function Number(Value: Longint): string;
begin
  Str(Value, Result);
end;

function Hex(const Bytes: array of AnsiChar; Count: Integer): string;
const
  Digits: array[0..15] of Char = '0123456789ABCDEF';
var
  I: Integer;
begin
  Result := '';
  for I := 0 to Count - 1 do
    Result := Result + Digits[Ord(Bytes[I]) shr 4] + Digits[Ord(Bytes[I]) and 15];
end;

var
  Handle, Answer: Longint;
  ReplyData, ReplyStatus: array[0..255] of AnsiChar;
begin
  { The document's example, a regular receipt: Cyrillic texts, an empty
    second text, a Cyrillic tax group, a discount and both payments. }
  asm mov StackBefore, esp end;
  {$I kelvora_example.inc}
  asm mov StackAfter, esp end;
  Report('Redovna_smetka', '');

  asm mov StackBefore, esp end;
  Storno_smetka(1, 1, ['Сок', 'Bag'], ['1л', ''], [Ord('A'), Ord('B')],
    [3, 1.25], [45, 10.05], [5.5, 0]);
  asm mov StackAfter, esp end;
  Report('Storno_smetka', '');

  { Two items, but one tax group: refused whole, nothing sent. }
  asm mov StackBefore, esp end;
  Redovna_smetka(1, 10, 0, 1, ['Tea', 'Milk'], ['', ''], [Ord('B')],
    [1, 1], [5, 5], [0, 0]);
  asm mov StackAfter, esp end;
  Report('refused', '');

  asm mov StackBefore, esp end;
  Handle := InitComm(1);
  asm mov StackAfter, esp end;
  if Handle <> 0 then
    Report('InitComm', 'opened')
  else
    Report('InitComm', '0');

  asm mov StackBefore, esp end;
  Answer := AnsiWriteCommand(Handle, 37, Ord('8'));
  asm mov StackAfter, esp end;
  Report('AnsiWriteCommand', Number(Answer));

  FillChar(ReplyStatus, SizeOf(ReplyStatus), 0);
  asm mov StackBefore, esp end;
  Answer := WriteCommand(Handle, 38, 'J', ReplyData, ReplyStatus);
  asm mov StackAfter, esp end;
  Report('WriteCommand', Number(Answer) + ' ' + Hex(ReplyStatus, 6));

  asm mov StackBefore, esp end;
  Answer := CloseComm(Handle);
  asm mov StackAfter, esp end;
  Report('CloseComm', Number(Answer));
end.
