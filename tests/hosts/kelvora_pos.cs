// A POS program's calls into the receipt and link libraries, after the
// declarations and the example of docs/hosts.md (DocExample.Run holds the
// example; both are cut from the document when the test builds this
// program). It makes the same calls as kelvora_pos.pas.
static class Program
{
    static int Main()
    {
        DocExample.Run();
        Console.WriteLine("Redovna_smetka returned");

        using (var text = new Win1251Texts(new[] { "Сок", "Bag" }))
        using (var text2 = new Win1251Texts(new[] { "1л", null }))
        {
            int[] taxGroup = { 'A', 'B' };
            long[] quantity = { decimal.ToOACurrency(3m), decimal.ToOACurrency(1.25m) };
            long[] price = { decimal.ToOACurrency(45m), decimal.ToOACurrency(10.05m) };
            long[] discount = { decimal.ToOACurrency(5.5m), 0 };
            Kelvora.Storno_smetka(1, 1, text.Pointers, 1, text2.Pointers, 1, taxGroup, 1,
                quantity, 1, price, 1, discount, 1);
        }
        Console.WriteLine("Storno_smetka returned");

        // Two items, but one tax group: refused whole, nothing sent.
        using (var text = new Win1251Texts(new[] { "Tea", "Milk" }))
        using (var text2 = new Win1251Texts(new[] { "", "" }))
        {
            int[] taxGroup = { 'B' };
            long[] amounts = { 10000, 10000 };
            long[] none = { 0, 0 };
            Kelvora.Redovna_smetka(1, 100000, 0, 1, text.Pointers, 1, text2.Pointers, 1,
                taxGroup, taxGroup.Length - 1, amounts, 1, amounts, 1, none, 1);
        }
        Console.WriteLine("refused returned");

        int handle = Kelvora.InitComm(1);
        Console.WriteLine(handle != 0 ? "InitComm opened" : "InitComm 0");
        Console.WriteLine("AnsiWriteCommand " + Kelvora.AnsiWriteCommand(handle, 37, '8'));
        byte[] replyData = new byte[256], replyStatus = new byte[256];
        int answer = Kelvora.WriteCommand(handle, 38, new byte[] { (byte)'J', 0 }, replyData, replyStatus);
        Console.WriteLine("WriteCommand " + answer + " " + BitConverter.ToString(replyStatus, 0, 6).Replace("-", ""));
        Console.WriteLine("CloseComm " + Kelvora.CloseComm(handle));
        return 0;
    }
}
