-- Pandoc filter for the man page: a table becomes a list of tagged paragraphs (term, then its
-- meaning), the usual shape of a manual's option list, which reads at any terminal width.
function Table(table)
  local simple = pandoc.utils.to_simple_table(table)
  local items = {}
  for _, row in ipairs(simple.rows) do
    local meaning = {}
    for column = 2, #row do
      for _, block in ipairs(row[column]) do
        meaning[#meaning + 1] = block
      end
    end
    items[#items + 1] = {pandoc.utils.blocks_to_inlines(row[1]), {meaning}}
  end
  return pandoc.DefinitionList(items)
end
