// Lists one container of the storage emulator through npm's @azure/storage-blob client,
// page after page as the service hands them out, and prints the milliseconds of each
// listing on a line of its own after two untimed warm-up listings.
//   node bench/blob_list_sdk.mjs <account url> <account name> <account key> <container> <rounds> <expected count>
import { BlobServiceClient, StorageSharedKeyCredential } from "@azure/storage-blob";

const [url, account, key, container, roundsText, expectedText] = process.argv.slice(2);
const service = new BlobServiceClient(url, new StorageSharedKeyCredential(account, key));
const client = service.getContainerClient(container);

async function listAll() {
  let n = 0;
  for await (const page of client.listBlobsFlat().byPage()) n += page.segment.blobItems.length;
  return n;
}

const expected = Number(expectedText);
for (let i = 0; i < 2; ++i) await listAll();
for (let i = 0; i < Number(roundsText); ++i) {
  const t0 = process.hrtime.bigint();
  const n = await listAll();
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (n !== expected) {
    console.error(`listed ${n} blobs, expected ${expected}`);
    process.exit(1);
  }
  console.log(ms.toFixed(3));
}
