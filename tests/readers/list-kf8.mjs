// Opens the KF8 part of a Kindle book with an outside parser and prints, as JSON, the title, the
// image files each spine document shows (saved into the folder given second) and the table of
// contents labels.
import { initKf8File } from '@lingo-reader/mobi-parser'

const [book_path, resources] = process.argv.slice(2)
const book = await initKf8File(book_path, resources)
const pages = book.getSpine().map((chapter) => {
  const html = book.loadChapter(chapter.id).html
  return [...html.matchAll(/<img[^>]*src="([^"]+)"/g)].map((match) => match[1])
})
const labels = (entries) => entries.flatMap((entry) => [entry.label, ...labels(entry.children ?? [])])
console.log(JSON.stringify({ title: book.getMetadata().title, pages, toc: labels(book.getToc()) }))
