// The browser's own cost for a list: `html` put into a plain page that has the given
// style sheets, from the moment it is put in to the rows laid out, timed inside the page.
// The first two of `times + 2` rounds warm up and are not returned.
export async function plainPageTimes(context, html, styles, times = 6) {
  const page = await context.newPage();
  await page.setContent(`<!doctype html><html><head><style>${styles}</style></head><body><div id="slot"></div></body></html>`);
  const out = [];
  for (let i = 0; i < times + 2; i++) {
    const t = await page.evaluate((h) => {
      const slot = document.getElementById('slot');
      slot.innerHTML = '';
      void document.body.offsetHeight;
      const t0 = performance.now();
      slot.innerHTML = h;
      void document.body.offsetHeight;
      return performance.now() - t0;
    }, html);
    if (i >= 2) out.push(t);
  }
  await page.close();
  return out;
}

// Every rule of the page's style sheets, as text.
export const pageStyles = (page) => page.evaluate(() => [...document.styleSheets]
  .flatMap((sheet) => { try { return [...sheet.cssRules].map((r) => r.cssText); } catch { return []; } }).join('\n'));
